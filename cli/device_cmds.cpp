// kirovel2 devices, image and session: what can be scanned, copying a disk to an image file,
// and showing a saved scan session.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/devices.h"
#include "cli/commands.h"
#include "engine/base/port.h"
#include "engine/io/image_copy.h"
#include "engine/results/snapshot.h"

namespace kv::cli {

namespace {

// Decimal gigabytes: 1500000000 bytes gives "1.5 GB".
std::string gb(int64_t n) { return Sprintf("%.1f GB", double(n) / 1e9); }

// Disks are listed with their partitions indented below them, then the volumes. SSD 1 and 0 print
// SSD and HDD; any other value prints neither.
void printDevices(const devList& l) {
  auto& o = std::cout;
  for (auto& d : l.Disks) {
    o << Lf("디스크 %d", d.Num) << "  " << d.Dev << "  " << gb(d.Size) << "  " << d.Bus;
    if (!d.Model.empty()) o << "  " << d.Model;
    if (!d.Serial.empty()) o << "  #" << d.Serial;
    if (d.SSD == 1) o << "  SSD";
    if (d.SSD == 0) o << "  HDD";
    if (d.Removable) o << "  " << L("이동식");
    o << "  " << translateVolVal(d.Style == "NONE" ? "없음" : d.Style) << "\n";
    for (auto& p : d.Parts) {
      o << "    " << partName(p.Index) << "  " << gb(p.Size) << "  " << p.Type;
      if (!p.FS.empty()) o << "  " << p.FS;
      if (!p.Label.empty()) o << "  \"" << p.Label << "\"";
      if (!p.Letter.empty()) o << "  " << p.Letter;
      o << "\n";
    }
  }
  for (auto& v : l.Vols) {
    o << v.Letter << "  " << v.FS << "  " << gb(v.Size) << "  " << gb(v.Free);
    if (!v.Label.empty()) o << "  \"" << v.Label << "\"";
    if (v.Disk >= 0) o << "  " << Lf("디스크 %d", v.Disk);
    if (!v.Type.empty()) o << "  " << v.Type;
    o << "\n";
  }
}

// The image must never land on what it is read from: the source itself, the file behind a loop
// device being copied, or a device sharing the source's bytes. An existing file is replaced only
// when the user said so (--force; the page asks before overwriting and passes the answer).
bool refuseImageOut(const std::string& devPath, const std::string& out, bool force) {
  // The overlap test is made only when both extents are obtained; otherwise the check falls
  // through to the existence test.
  platform::StoreExtent src, dst;
  if (platform::FileExtent(devPath, src) && platform::FileExtent(out, dst) && src.overlaps(dst)) {
    printError(L("원본이나 원본을 담은 파일에는 이미지를 쓸 수 없습니다"));
    return true;
  }
  // Without --force, any existing path at OUT is refused, not only a file.
  if (!force && pathExists(out)) {
    printError(Lf("%s 파일이 이미 있습니다. 덮어쓰려면 --force를 지정하세요", out));
    return true;
  }
  return false;
}

}  // namespace

// DeviceSupport is checked first, and its error ends the command with status 1 before any listing.
// The JSON is printed with one-space indents.
void addDevicesCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("devices", "list the disks (with their partitions) and the mounted volumes");
  auto json = std::make_shared<bool>(false);
  auto common = std::make_shared<CommonOpts>();
  sub->add_flag("--json", *json, "print the list as one JSON object");
  addCommon(sub, *common);
  sub->callback([json, common] {
    if (!applyLang(*common)) throw langError(common->lang);
    if (engErr e = platform::DeviceSupport()) {
      printError(e.Error());
      throw CLI::RuntimeError(kExitError);
    }
    devList l = devices();
    if (*json) std::cout << toJSON(l).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    else printDevices(l);
  });
}

void addImageCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("image", "copy a whole disk (or any source) sector by sector into a raw image file");
  auto src = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  auto common = std::make_shared<CommonOpts>();
  auto force = std::make_shared<bool>(false);
  sub->add_option("SOURCE", *src, "block device, image file, or mount point of a volume")->required();
  sub->add_option("OUT", *out, "image file to write")->required();
  sub->add_flag("--force", *force, "replace OUT when it already exists");
  addCommon(sub, *common);
  sub->callback([src, out, common, force] {
    if (!applyLang(*common)) throw langError(common->lang);
    // The source is opened through prepareScan, with only the source set, so image opens it
    // exactly as a scan would.
    ScanCLI sc;
    sc.source = *src;
    PreparedScan p;
    if (int rc = prepareScan(sc, p)) throw CLI::RuntimeError(rc);
    // For a mounted volume the device behind the mount point is compared, not the mount folder.
    std::string devPath = p.src.Kind == "vol" ? platform::DeviceOfMountPoint(p.src.Letter) : p.src.Path;
    if (refuseImageOut(devPath, *out, *force)) throw CLI::RuntimeError(kExitError);
    // OUT's parent folder is tested because the image file itself may not exist yet.
    std::filesystem::path outDir = std::filesystem::absolute(u8path(*out)).parent_path();
    auto c = platform::destConflict(devPath, u8str(outDir));
    if (c.sameVol || c.sameDisk) {
      printError(L("원본 드라이브에는 이미지를 저장할 수 없습니다"));
      throw CLI::RuntimeError(kExitError);
    }
    // This extra reference keeps the disk alive after p.op is moved into the task, so BadCount can
    // still be read at the end.
    std::shared_ptr<Disk> disk = p.op.D;
    Disk& d = *disk;
    installStopHandler();
    auto t0 = std::chrono::steady_clock::now();
    Tasks tasks;
    engErr err = tasks.startImageOpened(std::move(p.op), *out);
    int64_t copied = 0;
    if (!err) {
      {
        ProgressLine pl(
            !common->quiet,
            [&] {
              ProgResp r = tasks.progress();
              // When ImgTot is 0 the line shows 100%.
              double pct = r.ImgTot > 0 ? 100.0 * double(r.ImgDone) / double(r.ImgTot) : 100;
              return Sprintf("%s / %s  %5.1f%%  %.1f MB/s  %s %d", gb(r.ImgDone), gb(r.ImgTot), pct, r.Speed, L("배드섹터"), int(r.Bad)) +
                     etaText(r.Eta);
            },
            [&] { tasks.stopTask(); }, std::chrono::milliseconds(200));
        tasks.wait();
      }
      ProgResp r = tasks.progress();
      copied = r.ImgDone;
      // A failure inside the task comes back as the progress's Err text.
      if (!r.Err.empty()) err = engErr(r.Err);
    }
    if (!common->quiet && !err) {
      double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::cerr << *out << "  " << gb(copied) << "  " << Sprintf("%.1f s", el) << "  " << L("배드섹터") << ": "
                << d.BadCount() << "\n";
    }
    if (err) {
      printError(err.Error());
      throw CLI::RuntimeError(kExitError);
    }
  });
}

// The three output flags exclude one another. With none of them, printFiles gets ListMode::None.
void addSessionCommand(CLI::App& app) {
  auto* sub = app.add_subcommand("session", "show a saved scan session (.kv2scan): its summary and its files");
  auto path = std::make_shared<std::string>();
  auto qo = std::make_shared<QueryCLI>();
  auto common = std::make_shared<CommonOpts>();
  auto json = std::make_shared<bool>(false), csv = std::make_shared<bool>(false), list = std::make_shared<bool>(false);
  sub->add_option("FILE", *path, "scan-session file")->required();
  addQueryOptions(sub, *qo);
  auto* fj = sub->add_flag("--json", *json, "print one JSON object per found file (JSON Lines)");
  auto* fc = sub->add_flag("--csv", *csv, "print the result list as CSV");
  auto* fl = sub->add_flag("--list", *list, "print one line per found file: deleted mark, quality, size, time, path");
  fj->excludes(fc);
  fj->excludes(fl);
  fc->excludes(fl);
  addCommon(sub, *common);
  sub->callback([=] {
    if (!applyLang(*common)) throw langError(common->lang);
    ScanSnapshot snap;
    if (engErr e = ImportSnapshot(*path, snap)) {
      printError(e.Error());
      throw CLI::RuntimeError(kExitError);
    }
    // The session is built from the file alone, with no disk attached.
    auto s = NewSessionFromSnapshot(nullptr, snap);
    printFiles(*s, *qo, *json ? ListMode::JSON : *csv ? ListMode::CSV : *list ? ListMode::Lines : ListMode::None);
    if (!common->quiet) {
      // The header and summary go to stderr, so stdout holds only the file listing.
      std::cerr << snap.SavedAt;
      std::string where = !snap.Source.Path.empty() ? snap.Source.Path : snap.Source.Letter;
      if (!where.empty()) std::cerr << "  " << where;
      if (!snap.Source.SrcName.empty()) std::cerr << "  " << snap.Source.SrcName;
      std::cerr << "\n";
      printSummary(*s);
    }
  });
}

}  // namespace kv::cli
