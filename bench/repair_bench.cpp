// Document repair throughput and peak memory against the usual tools, in one run.
//
// Makes a PDF of about MB megabytes (page objects with incompressible image streams, written
// anew by qpdf so the file is a real writer's) and destroys its cross-reference table and
// trailer; makes a DOCX of about MB megabytes with Python's zipfile (document parts plus
// media) and cuts off its central directory. Then times, each as its own process under
// /usr/bin/time so the peak resident size is the process's own: `kirovel2 repair` on each file,
// `qpdf` rewriting the damaged PDF, and `zip -FF` fixing the damaged DOCX. Also times the
// repairer alone in this process (the file already in memory). Best of ROUNDS runs counts.
//
// Usage: repair_bench [WORKDIR] [MB] [ROUNDS]   (default /tmp/kv-repair-bench 200 2)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/repair/repairers.h"

namespace fs = std::filesystem;
using namespace kvbench;

namespace {

std::vector<uint8_t> slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct timed {
  double secs = 1e30;
  long peakKB = 0;
  int rc = 0;
};

// Runs cmd under /usr/bin/time; keeps the best wall time and the largest peak.
timed measure(const std::string& cmd, const std::string& work, int rounds) {
  timed t;
  for (int i = 0; i < rounds; ++i) {
    std::string tf = work + "/time.txt";
    t.rc = run("/usr/bin/time -f '%e %M' -o " + tf + " sh -c '" + cmd + "' >/dev/null 2>&1");
    double s = 0;
    long kb = 0;
    if (FILE* f = std::fopen(tf.c_str(), "r")) {
      if (std::fscanf(f, "%lf %ld", &s, &kb) != 2) s = 0;
      std::fclose(f);
    }
    if (s > 0 && s < t.secs) t.secs = s;
    if (kb > t.peakKB) t.peakKB = kb;
  }
  return t;
}

void row(const char* what, double mb, const timed& t) {
  std::printf("%-34s %8.2f s %9.1f MB/s %8.1f MB peak%s\n", what, t.secs, mb / t.secs, t.peakKB / 1024.0,
              t.rc ? "  (non-zero exit)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/kv-repair-bench";
  int mb = argc > 2 ? std::atoi(argv[2]) : 200;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  std::string cli = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "kirovel2").string();
  fs::create_directories(work);
  std::string pdf = work + "/damaged.pdf", docx = work + "/damaged.docx";
  if (!fs::exists(pdf) || !fs::exists(docx)) {
    std::string py = R"PY(
import io, os, random, sys, zipfile, subprocess
work, mb = sys.argv[1], int(sys.argv[2])
r = random.Random(20)
# PDF: pages that each show one incompressible 1 MB image.
n = mb
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (3 + 3 * i) for i in range(n)), n)]
body = [b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"]
offs = []
def put(num, data):
    offs.append(sum(map(len, body))); body.append(b"%d 0 obj\n" % num + data + b"\nendobj\n")
put(1, objs[0].encode()); put(2, objs[1].encode())
for i in range(n):
    p, c, im = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
    put(p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << /XObject << /Im1 %d 0 R >> >> >>" % (c, im))
    cs = b"q 512 0 0 512 50 200 cm /Im1 Do Q"
    put(c, b"<< /Length %d >>\nstream\n" % len(cs) + cs + b"\nendstream")
    px = r.randbytes(512 * 512 * 4)[: (1 << 20) - 4096]
    put(im, b"<< /Type /XObject /Subtype /Image /Width 512 /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Length %d >>\nstream\n" % (len(px) // 512, len(px)) + px + b"\nendstream")
x = sum(map(len, body))
body.append(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs))
body.append(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offs) + 1, x))
open(work + "/gen.pdf", "wb").write(b"".join(body))
subprocess.run(["qpdf", "--object-streams=disable", work + "/gen.pdf", work + "/real.pdf"], check=True)
b = open(work + "/real.pdf", "rb").read()
xr = b.rindex(b"\nxref") + 1
open(work + "/damaged.pdf", "wb").write(b[:xr] + b"\0" * (len(b) - xr))
os.remove(work + "/gen.pdf")
# DOCX: text parts and media, some incompressible, some compressible.
words = "data recovery repair archive header entry directory sector cluster volume picture".split()
z = io.BytesIO()
with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as f:
    f.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
    f.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>')
    f.writestr("word/document.xml", "<w:document>" + "".join("<w:p><w:r><w:t>%s</w:t></w:r></w:p>" % " ".join(r.choice(words) for _ in range(30)) for _ in range(20000)) + "</w:document>")
    i = 0
    while z.tell() < mb << 20:
        i += 1
        data = r.randbytes(2 << 20) if i % 2 else (" ".join(r.choice(words) for _ in range(400000))).encode()
        f.writestr("word/media/part%04d.bin" % i, data)
b = z.getvalue()
open(work + "/damaged.docx", "wb").write(b[: b.index(b"PK\x01\x02")])
)PY";
    std::ofstream(work + "/make.py") << py;
    if (run("python3 " + work + "/make.py " + work + " " + std::to_string(mb)) != 0) {
      std::fprintf(stderr, "could not make the inputs (python3 and qpdf are needed)\n");
      return 1;
    }
  }
  double pdfMB = double(fs::file_size(pdf)) / 1e6, docxMB = double(fs::file_size(docx)) / 1e6;
  std::printf("inputs: damaged.pdf %.1f MB, damaged.docx %.1f MB, best of %d\n", pdfMB, docxMB, rounds);

  for (auto [path, size, name] : {std::tuple{pdf, pdfMB, "repairPDF in process"}, std::tuple{docx, docxMB, "repairZIPDoc in process"}}) {
    auto data = slurp(path);
    timed t;
    for (int i = 0; i < rounds; ++i) {
      kv::RepairOut out;
      auto t0 = Clock::now();
      kv::engErr e = kv::RepairDoc(data, fs::path(path).extension().string(), out);
      double s = since(t0);
      if (e) t.rc = 1;
      if (s < t.secs) t.secs = s;
    }
    row(name, size, t);
  }
  std::string out = work + "/out";
  row("kirovel2 repair damaged.pdf", pdfMB, measure("rm -rf " + out + " && " + cli + " repair " + pdf + " --out " + out + " --quiet", work, rounds));
  row("qpdf damaged.pdf (rewrite)", pdfMB, measure("qpdf " + pdf + " " + work + "/qpdf.pdf; test $? -ne 2", work, rounds));
  row("kirovel2 repair damaged.docx", docxMB, measure("rm -rf " + out + " && " + cli + " repair " + docx + " --out " + out + " --quiet", work, rounds));
  row("zip -FF damaged.docx", docxMB, measure("rm -f " + work + "/zipff.docx && yes | zip -FF " + docx + " --out " + work + "/zipff.docx", work, rounds));
  fs::remove_all(out);
  return 0;
}
