// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every text a run shows, in the one language of the run: Vietnamese (held
// as Telex and converted when shown, exactly as the program has always said
// it) or English, chosen by the locale. Nothing else builds these texts.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "formats/CompactCellStyleFormats.h"
#include "fs/WorkbookClaim.h"

namespace quendrel {

enum class Language { Vietnamese, English };

// English when LANGUAGE (its first entry), else LC_ALL, LC_MESSAGES or LANG
// (the first that is set) selects English; Vietnamese otherwise. Read once.
Language RunLanguage();
// The language read from these values (empty: not set), for tests.
Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages, const char* lang);
// Puts `language` in place of the locale's (tests).
void SetRunLanguage(Language language);

// While alive, this thread's texts are in `language`, whatever the run's: the
// web service answers each request in the language of the page that sent it.
class ThreadLanguage {
public:
    explicit ThreadLanguage(Language language);
    ~ThreadLanguage();
    ThreadLanguage(const ThreadLanguage&) = delete;
    ThreadLanguage& operator=(const ThreadLanguage&) = delete;

private:
    int previous_;
};

// Which texts travel with a run's report rather than as a sentence.
namespace text {

// The messages of a cleaning run, as the pop-up shows them.
std::u16string RemovedStyles(std::size_t count);   // "Đã Xóa Xong:  2 styles Rác"
std::u16string NothingRemoved();                   // "Không Có styles Rác Nào"
std::u16string Finished();                         // "Đã Thực Hiện Xong"
std::u16string BackupKept(const std::string& name);
std::u16string OtherLinksKept(std::size_t otherNames);
std::u16string LeftoverRemoved(const std::string& path, bool folder);
std::u16string ErrorOccurred();                    // "Có lỗi xảy ra:"
// What --compact did: the formats removed, those based on Normal now, the
// style part's size from `sizeBefore` on; or why it was left as it was.
std::u16string Compaction(const formats::CellStyleFormatCompaction& compaction, std::size_t sizeBefore);
// What --merge-formats did: the cell formats before and after and the sheets
// renumbered, or why the merge was refused (`refusal`, the formats' detail).
std::u16string FormatMerge(std::size_t before, std::size_t after, std::size_t sheets, const std::string& refusal);

// The window's own boxes.
std::u16string AskToDeleteFromThese();             // "Xóa styles Rác trong các tệp sau?"
std::u16string StylesToGo(std::size_t count);      // "2 styles Rác"
std::u16string RemovedInSummary(std::size_t count); // "Đã Xóa 2 styles Rác"
std::u16string NoSuchFileHere();                   // "Không Có Tệp Này"
std::u16string NotAnExcelWorkbook();               // "Không Phải Sổ Tính Excel"
std::u16string CleanAllTheSame();                  // "Vẫn Xóa styles Rác?"

// The command line's own lines, in UTF-8.
std::string WouldRemove(std::size_t count);
std::string WouldRemoveNothing();
// With --verbose: how many cell formats of removed styles now state what
// they took from their style, and how many of them kept a value of their own
// that differed from it.
std::string Pinned(std::size_t pinnedFormats, std::size_t differingFormats);
struct SummaryCounts {
    std::size_t cleaned = 0, unchanged = 0, refused = 0, failed = 0, notStarted = 0, removed = 0;
    bool dryRun = false, stopped = false;
    std::size_t compacted = 0; // no style went, but --compact rewrote the style part; told only when some were
};
std::string Summary(const SummaryCounts& counts);
std::string Stopped(const std::string& signalName, const std::vector<std::string>& cleanedNames);
std::string NotAWorkbook();
std::string IsAFolder();
std::string NoSuchFile();
std::string CannotWriteOutput(const std::string& reason);
// The web service's own refusals of an upload.
std::string LargerThanTheServiceTakes(std::uint64_t maxBytes);
std::string NotAWorkbookNamed(const std::string& name);
// " (--force cleans it all the same)", after the line of a refusal that
// --force would overcome.
std::string ForceHint();
// Why a workbook may not be cleaned now, as the end of a sentence about it
// ("sổ tính đang mở trong Excel, bởi Lan (~$Book.xlsx)").
std::string RefusalReason(const fs::RefusalReason& reason);
// An error in the run's language: what happened, then what was done ("sổ
// tính bị hỏng; sổ tính được giữ nguyên"), one sentence for each kind. The
// detail of the layer that failed is not in it: it goes beside it (-v,
// --json, the service's JSON).
std::string Said(const ErrorFacts& facts);
// "PATH: what happened; what was done", the path as given (already quoted
// where it must be); without a path, the sentence alone.
std::string ErrorLine(const std::string& shownPath, const ErrorFacts& facts);
// An allocation failed: "không đủ bộ nhớ" / "not enough memory". Made once,
// at the first call, so that it can still be said when memory has run out.
const std::string& NotEnoughMemory();

// The window's settings menu: its title and one entry a setting.
std::u16string WindowSettings();                   // "Cài đặt"
std::u16string MergeFormatsSetting();              // "Gộp các định dạng ô giống nhau"
std::u16string CompactSetting();                   // "Xóa cả các định dạng kiểu ô không còn dùng"

} // namespace text

} // namespace quendrel
