// The page's lists over the open backup: filtered in memory on every request and paged, so the
// page never receives more than its window.
#include "engine/backup/backup.h"
#include "engine/base/textcase.h"

namespace kv {

namespace {

// Only the field is lowered here; q must already be lowered, so a caller lowers the query once per
// search instead of once per record.
bool has(const std::string& field, const std::string& q) { return lowerText(field).find(q) != std::string::npos; }

// Live matches come first as indices below list.size(), then deleted matches shifted by
// list.size(). With 3 live records and a match at deleted index 1, the index given out is 4, which
// recordAt maps back to del[1].
template <class T, class F>
std::vector<size_t> matchAll(const std::vector<T>& list, const std::string& search, F fields,
                             const std::vector<T>* deleted = nullptr) {
  const std::string q = lowerText(trimSpace(search));
  std::vector<size_t> out;
  for (size_t i = 0; i < list.size(); ++i)
    if (q.empty() || fields(list[i], q)) out.push_back(i);
  if (deleted)
    for (size_t i = 0; i < deleted->size(); ++i)
      if (q.empty() || fields((*deleted)[i], q)) out.push_back(list.size() + i);
  return out;
}

template <class T>
const T& recordAt(const std::vector<T>& live, const std::vector<T>& del, size_t i) {
  // i must be below live.size() + del.size() of the same session, as every index from the match
  // functions with deleted records included is.
  return i < live.size() ? live[i] : del[i - live.size()];
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  // Items are joined with single spaces, so a query can match within one phone number or email,
  // and also across two neighbouring items.
  for (auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

std::vector<size_t> matchFiles(const BackupSession& s, const std::string& cat, const std::string& search) {
  // An empty category and "all" both turn the category filter off.
  const bool all = cat.empty() || cat == "all";
  const std::string q = lowerText(trimSpace(search));
  std::vector<size_t> out;
  for (size_t i = 0; i < s.Files.size(); ++i) {
    auto& f = s.Files[i];
    if (!all && f.Cat != cat) continue;
    // A file matches on its name, its relative path or its domain.
    if (q.empty() || has(f.Name, q) || has(f.RelPath, q) || has(f.Domain, q)) out.push_back(i);
  }
  return out;
}

std::vector<size_t> matchMessages(const BackupSession& s, const std::string& search, bool withDeleted) {
  return matchAll(
      s.Messages, search,
      [](const BackupMessage& m, const std::string& q) { return has(m.Text, q) || has(m.Sender, q) || has(m.Chat, q); },
      withDeleted ? &s.DelMessages : nullptr);
}

std::vector<size_t> matchContacts(const BackupSession& s, const std::string& search, bool withDeleted) {
  return matchAll(
      s.Contacts, search,
      [](const BackupContact& c, const std::string& q) {
        // Phones and emails are searched as one joined text each; Org and Note are not searched.
        return has(c.Name, q) || has(joined(c.Phones), q) || has(joined(c.Emails), q);
      },
      withDeleted ? &s.DelContacts : nullptr);
}

std::vector<size_t> matchNotes(const BackupSession& s, const std::string& search, bool withDeleted) {
  return matchAll(
      s.Notes, search, [](const BackupNote& n, const std::string& q) { return has(n.Title, q) || has(n.Body, q); },
      withDeleted ? &s.DelNotes : nullptr);
}

std::vector<size_t> matchCalls(const BackupSession& s, const std::string& search, bool withDeleted) {
  return matchAll(
      s.Calls, search, [](const BackupCall& c, const std::string& q) { return has(c.Address, q) || has(c.Name, q); },
      withDeleted ? &s.DelCalls : nullptr);
}

const BackupMessage& messageAt(const BackupSession& s, size_t i) { return recordAt(s.Messages, s.DelMessages, i); }
const BackupContact& contactAt(const BackupSession& s, size_t i) { return recordAt(s.Contacts, s.DelContacts, i); }
const BackupNote& noteAt(const BackupSession& s, size_t i) { return recordAt(s.Notes, s.DelNotes, i); }
const BackupCall& callAt(const BackupSession& s, size_t i) { return recordAt(s.Calls, s.DelCalls, i); }

void pageWindow(size_t n, int64_t offset, int64_t limit, size_t& from, size_t& to) {
  // A negative offset counts as 0, and a limit below 1 falls back to 200.
  if (offset < 0) offset = 0;
  if (limit < 1) limit = 200;
  // An offset at or past the end gives the empty window [n, n).
  if (uint64_t(offset) >= n) {
    from = to = n;
    return;
  }
  from = size_t(offset);
  // Comparing limit with the remaining count keeps from + limit from overflowing. For n = 250,
  // offset 200 and limit 200, the remaining count is 50, so the window is [200, 250).
  to = uint64_t(limit) >= n - from ? n : from + size_t(limit);
}

}  // namespace kv
