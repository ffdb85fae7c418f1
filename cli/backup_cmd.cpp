// kirovel2 backup: phone backups found on this computer, the contents of one, and exporting
// its files and records into a folder.
#include <iostream>

#include "app/backup_json.h"
#include "cli/commands.h"
#include "engine/backup/backup.h"

namespace kv::cli {

namespace {

using ojson = nlohmann::ordered_json;

// Dumps each object on one line (indent -1), so the JSON output is one object per line; with
// error_handler_t::replace, invalid UTF-8 in backup text becomes the replacement character instead
// of throwing.
void printJSON(const ojson& j) { std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n"; }

// The four file categories, in the order show prints their counts. They are also the names
// catValidator accepts besides "all" (and "none" for export).
const char* const kCats[] = {"photos", "voicememo", "attachments", "appfiles"};

// Any key other than the first three, unknown keys included, gets the app-files label.
std::string catLabel(const std::string& c) {
  if (c == "photos") return L("사진·영상");
  if (c == "voicememo") return L("음성메모");
  if (c == "attachments") return L("첨부파일");
  return L("앱 파일");
}

// A CLI11 validator returns "" to accept a value and any other text as the parse error. Example:
// with withNone false, "none" fails with "unknown category none (photos, voicememo, attachments,
// appfiles, all)". Only export passes true.
CLI::Validator catValidator(bool withNone) {
  return CLI::Validator(
      [withNone](std::string& v) -> std::string {
        if (v == "all" || (withNone && v == "none")) return "";
        for (auto* c : kCats)
          if (v == c) return "";
        return "unknown category " + v + " (photos, voicememo, attachments, appfiles, all" +
               (withNone ? ", none)" : ")");
      },
      "CAT");
}

// One line per backup: ID and device name, then only the optional fields that are non-empty, the
// encrypted mark, and the backup folder last.
void printDevice(const BackupDevice& d) {
  std::cout << d.ID << "  " << d.DeviceName;
  if (!d.ProductName.empty()) std::cout << "  " << d.ProductName;
  if (!d.ProductType.empty()) std::cout << "  " << d.ProductType;
  if (!d.IOSVersion.empty()) std::cout << "  iOS " << d.IOSVersion;
  if (!d.LastBackup.empty()) std::cout << "  " << d.LastBackup;
  if (d.Encrypted) std::cout << "  " << L("암호화됨");
  std::cout << "  " << d.Dir << "\n";
}

// Puts "; " between items, and an empty vector gives "". The separator is decided by whether s is
// still empty, so an empty first item adds no separator before the next one.
std::string joinSp(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += (s.empty() ? "" : "; ") + x;
  return s;
}

// Tabs and line breaks become spaces so a record stays on one tab-separated output line.
std::string oneLine(std::string s) {
  for (auto& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

// CLI11 writes the parsed values straight into these fields. An empty files means no file list is
// printed.
struct ShowOpts {
  std::string dir, files, search;
  bool messages = false, contacts = false, notes = false, calls = false, json = false, deleted = false;
  CommonOpts common;
};

// A deleted record's line ends with the word for deleted.
std::string delMark(bool deleted) { return deleted ? "\t" + L("삭제됨") : ""; }

// Opens the backup, recovering deleted records only when --deleted is set. It prints the summary
// first, then each chosen list in the fixed order files, messages, contacts, notes, calls. Returns
// kExitError only when opening fails.
int runShow(const ShowOpts& o) {
  BackupSession s;
  if (engErr e = OpenITunesBackup(o.dir, s, o.deleted)) {
    printError(e.Error());
    return kExitError;
  }
  BackupSummary sum = s.Summary();
  if (o.json) {
    printJSON(ojson(sum));
  } else {
    printDevice(sum.Device);
    for (auto* c : kCats) std::cout << catLabel(c) << "  " << sum.Counts[c] << "\n";
    std::cout << L("메시지") << "  " << sum.Counts["messages"] << "\n";
    std::cout << L("연락처") << "  " << sum.Counts["contacts"] << "\n";
    std::cout << L("메모") << "  " << sum.Counts["notes"] << "\n";
    std::cout << L("통화기록") << "  " << sum.Counts["calls"] << "\n";
  }
  // Takes the record's JSON by value and adds "list" with the list's name, so lines of different
  // lists can be told apart in one stream.
  auto tagged = [](ojson j, const char* list) {
    j["list"] = list;
    return j;
  };
  // matchFiles returns indexes into s.Files for the chosen category (or all) that also hold the
  // search text.
  if (!o.files.empty()) {
    for (size_t i : matchFiles(s, o.files, o.search)) {
      auto& f = s.Files[i];
      if (o.json) printJSON(tagged(ojson(f), "files"));
      else std::cout << f.ID << "\t" << f.Cat << "\t" << f.Size << "\t" << f.Domain << "\t" << f.RelPath << "\n";
    }
  }
  // The same flag goes to each match function and to markedJSON, so deleted records appear and
  // JSON records are marked only under --deleted.
  const bool del = o.deleted;
  if (o.messages)
    for (size_t i : matchMessages(s, o.search, del)) {
      // The match functions return indexes that are resolved through messageAt (and contactAt,
      // noteAt, callAt below), not by indexing a vector here.
      auto& m = messageAt(s, i);
      if (o.json) printJSON(tagged(markedJSON(messageJSON<ojson>(m, true), m, del), "messages"));
      else
        std::cout << m.Date << "\t" << m.Chat << "\t" << L(m.Sender) << "\t" << m.Service << "\t" << oneLine(m.Text)
                  << delMark(m.Deleted) << "\n";
    }
  if (o.contacts)
    for (size_t i : matchContacts(s, o.search, del)) {
      auto& c = contactAt(s, i);
      if (o.json) printJSON(tagged(markedJSON(ojson(c), c, del), "contacts"));
      else
        std::cout << c.Name << "\t" << c.Org << "\t" << joinSp(c.Phones) << "\t" << joinSp(c.Emails) << delMark(c.Deleted)
                  << "\n";
    }
  if (o.notes)
    for (size_t i : matchNotes(s, o.search, del)) {
      auto& n = noteAt(s, i);
      if (o.json) printJSON(tagged(markedJSON(ojson(n), n, del), "notes"));
      else std::cout << n.Date << "\t" << oneLine(n.Title) << "\t" << oneLine(n.Body) << delMark(n.Deleted) << "\n";
    }
  if (o.calls)
    for (size_t i : matchCalls(s, o.search, del)) {
      auto& c = callAt(s, i);
      if (o.json) printJSON(tagged(markedJSON(callJSON<ojson>(c, true), c, del), "calls"));
      else
        std::cout << c.Date << "\t" << L(c.Direction) << "\t" << c.Address << "\t" << c.Name << "\t" << c.Duration
                  << delMark(c.Deleted) << "\n";
    }
  return kExitOK;
}

struct ExportOpts {
  std::string dir, out, files = "all";
  bool noMessages = false, noContacts = false, noNotes = false, noCalls = false, deleted = false;
  CommonOpts common;
};

// Builds the export options from the flags and hands them to Export. The result JSON is printed
// only when Export itself succeeds.
int runExport(const ExportOpts& o) {
  BackupSession s;
  if (engErr e = OpenITunesBackup(o.dir, s, o.deleted)) {
    printError(e.Error());
    return kExitError;
  }
  BackupExportOpts eo;
  eo.ExportDeleted = o.deleted;
  // "none" copies no files. Otherwise matchFiles, with no search text, picks every file ("all") or
  // one category's files, by ID.
  if (o.files != "none")
    for (size_t i : matchFiles(s, o.files, "")) eo.FileIDs.push_back(s.Files[i].ID);
  eo.ExportMessages = !o.noMessages;
  eo.ExportContacts = !o.noContacts;
  eo.ExportNotes = !o.noNotes;
  eo.ExportCalls = !o.noCalls;
  BackupExportResult r;
  if (engErr e = s.Export(o.out, eo, r)) {
    printError(e.Error());
    return kExitError;
  }
  printJSON(ojson(r));
  // A run where some files failed to copy still prints its result, but exits with status 1.
  return r.FilesFail > 0 ? kExitError : kExitOK;
}

}  // namespace

// The option objects live in shared_ptrs captured by the callbacks because CLI11 keeps references
// to them after this function returns.
void addBackupCommand(CLI::App& app) {
  auto* top = app.add_subcommand("backup", "phone backups on this computer: list them, show one, export its contents");
  // Exactly one of list, show or export must follow "backup".
  top->require_subcommand(1);

  auto* list = top->add_subcommand("list", "list the backups found in the usual folders and in ROOT...");
  auto roots = std::make_shared<std::vector<std::string>>();
  auto listJSON = std::make_shared<bool>(false);
  auto listCommon = std::make_shared<CommonOpts>();
  list->add_option("ROOT", *roots, "a backup folder, or a folder holding backups");
  list->add_flag("--json", *listJSON, "one JSON object per backup");
  addCommon(list, *listCommon);
  // The language is applied before anything is printed; an unknown code becomes a CLI11 validation
  // error. DiscoverITunesBackups also looks in each ROOT given.
  list->callback([=] {
    if (!applyLang(*listCommon)) throw langError(listCommon->lang);
    for (auto& d : DiscoverITunesBackups(*roots)) {
      if (*listJSON) printJSON(ojson(d));
      else printDevice(d);
    }
  });

  auto* show = top->add_subcommand("show", "show a backup's summary and the chosen lists");
  auto so = std::make_shared<ShowOpts>();
  show->add_option("DIR", so->dir, "the backup folder")->required();
  show->add_option("--files", so->files, "list the files of a category (photos, voicememo, attachments, appfiles) or all")
      ->check(catValidator(false));
  show->add_flag("--messages", so->messages, "list the messages");
  show->add_flag("--contacts", so->contacts, "list the contacts");
  show->add_flag("--notes", so->notes, "list the notes");
  show->add_flag("--calls", so->calls, "list the call history");
  show->add_option("--search", so->search, "only records holding this text (any case)");
  show->add_flag("--deleted", so->deleted,
                 "also the deleted messages, contacts, notes and calls recovered from the databases; each JSON record then has \"deleted\"");
  show->add_flag("--json", so->json, "one JSON object per line: the summary, then one per record with \"list\"");
  addCommon(show, so->common);
  // A non-zero status from runShow is thrown as CLI::RuntimeError so the program exits with that
  // status.
  show->callback([so] {
    if (!applyLang(so->common)) throw langError(so->common.lang);
    if (int rc = runShow(*so)) throw CLI::RuntimeError(rc);
  });

  auto* ex = top->add_subcommand("export", "copy a backup's files and write its records as CSV lists and a vCard file");
  auto eo = std::make_shared<ExportOpts>();
  ex->add_option("DIR", eo->dir, "the backup folder")->required();
  ex->add_option("--out", eo->out, "the folder to create the export folder in")->required();
  // Unlike show's --files, export accepts "none" here.
  ex->add_option("--files", eo->files, "the files to copy: all (default), a category, or none")->check(catValidator(true));
  ex->add_flag("--no-messages", eo->noMessages, "do not write the messages list");
  ex->add_flag("--no-contacts", eo->noContacts, "do not write the contacts list and vCard file");
  ex->add_flag("--no-notes", eo->noNotes, "do not write the notes list");
  ex->add_flag("--no-calls", eo->noCalls, "do not write the call-history list");
  ex->add_flag("--deleted", eo->deleted, "also write the deleted records of each list as a list of their own");
  addCommon(ex, eo->common);
  ex->callback([eo] {
    if (!applyLang(eo->common)) throw langError(eo->common.lang);
    if (int rc = runExport(*eo)) throw CLI::RuntimeError(rc);
  });
}

}  // namespace kv::cli
