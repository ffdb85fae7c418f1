// A stand-in document until the page itself is built into the binary: it names the program and
// keeps the host alive (it pings), so the host can be driven over HTTP meanwhile.
#include "app/page_doc.h"

namespace kv {

std::string_view pageDocument() {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Kirovel 2</title></head>
<body><h1>Kirovel 2</h1>
<script>
const t = new URLSearchParams(location.search).get('t');
setInterval(() => fetch('/rpc/ping?t=' + t, {method: 'POST', body: '[]'}), 10000);
</script></body></html>
)";
}

}  // namespace kv
