// The file routes of found files, repaired files and backup files. None is served yet: every
// such path answers 404 through the host's catch-all until the preview layer registers its
// handlers here.
#include <httplib.h>

#include "app/http_host.h"

namespace kv {

void addFileRoutes(httplib::Server&, App&) {}

}  // namespace kv
