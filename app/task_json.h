// The JSON forms of the task layer's records and of the scan records the page sends and polls
// (a source, scan options, progress), with the page's exact keys in their declared order.
#pragma once
#include <nlohmann/json.hpp>

#include "app/devices.h"
#include "app/record_json.h"
#include "app/tasks.h"

namespace kv {

using ojson = nlohmann::ordered_json;

// Missing keys and values of the wrong type read as empty or zero, never throw.
source sourceFromJSON(const nlohmann::json& j);
ojson toJSON(const source& s);
// Only what the page chooses (deep, cats, freeOnly, skipLive); the task layer fills the rest.
ScanOpts scanOptsFromJSON(const nlohmann::json& j);
ojson toJSON(const Progress& p);
ojson toJSON(const ProgResp& r);
ojson toJSON(const DestCheck& c);
ojson toJSON(const LoadedSession& l);
ojson toJSON(const SourceFacts& f);

}  // namespace kv
