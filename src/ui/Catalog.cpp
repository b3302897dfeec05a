// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Catalog.h"

#include <new>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "errors/Errors.h"
#include "formats/FormatError.h"
#include "fs/ReplaceFile.h"
#include "text/TelexToUnicode.h"
#include "formats/Utf.h"

namespace quendrel {

namespace {

// -1: not read yet.
std::atomic<int> chosenLanguage{-1};
// -1: the run's language.
thread_local int threadLanguage = -1;

bool SelectsEnglish(std::string_view locale)
{
    return locale.size() >= 2 && locale[0] == 'e' && locale[1] == 'n' &&
           (locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@' || locale[2] == ':');
}

bool English() { return RunLanguage() == Language::English; }

std::string Digits(std::size_t count) { return std::to_string(count); }
std::u16string Digits16(std::size_t count) { return formats::Utf16FromUtf8(Digits(count)); }

// The catalog's Telex texts, each converted once for the whole run: a batch
// says the same sentences thousands of times. Keyed by the literal's
// address, so only the catalog's own literals come here; numbers and names
// are put in after the conversion. One table for all threads, under a lock,
// and never destroyed: a table of each thread's own would be registered for
// destruction when the thread first speaks, which the C library cannot
// refuse but by ending the program when memory runs out. A text, once in,
// stays where it is.
template <class Text>
class ConvertedTexts {
public:
    template <class Convert>
    const Text& Find(const char* telexLiteral, Convert convert)
    {
        {
            const std::lock_guard lock(mutex_);
            if (const auto found = texts_.find(telexLiteral); found != texts_.end())
                return found->second;
        }
        Text text = convert(telexLiteral); // outside the lock: it may ask for another text
        const std::lock_guard lock(mutex_);
        return texts_.emplace(telexLiteral, std::move(text)).first->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const char*, Text> texts_;
};

const std::u16string& Converted(const char* telexLiteral)
{
    static auto* const texts = new ConvertedTexts<std::u16string>();
    return texts->Find(telexLiteral, [](const char* literal) { return TelexToUnicode(std::string_view(literal)); });
}

// The same in UTF-8, for the command line's Vietnamese lines.
const std::string& Vi(const char* telexLiteral)
{
    static auto* const texts = new ConvertedTexts<std::string>();
    return texts->Find(telexLiteral, [](const char* literal) { return formats::Utf8FromUtf16(Converted(literal)); });
}

std::string Plural(std::size_t count, const char* one, const char* many)
{
    return Digits(count) + " " + (count == 1 ? one : many);
}

} // namespace

Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages, const char* lang)
{
    auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    std::string_view locale;
    if (set(lcAll))
        locale = lcAll;
    else if (set(lcMessages))
        locale = lcMessages;
    else if (set(lang))
        locale = lang;
    // LANGUAGE, a list of preferences, counts where a locale is chosen at all
    // (as gettext reads it: not under the plain C locale).
    if (set(language) && !(locale == "C" || locale == "POSIX"))
        return SelectsEnglish(language) ? Language::English : Language::Vietnamese;
    return SelectsEnglish(locale) ? Language::English : Language::Vietnamese;
}

Language RunLanguage()
{
    if (threadLanguage >= 0)
        return static_cast<Language>(threadLanguage);
    int language = chosenLanguage.load();
    if (language < 0) {
        language = static_cast<int>(LanguageFromLocale(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                                       std::getenv("LC_MESSAGES"), std::getenv("LANG")));
        chosenLanguage.store(language);
    }
    return static_cast<Language>(language);
}

void SetRunLanguage(Language language) { chosenLanguage.store(static_cast<int>(language)); }

ThreadLanguage::ThreadLanguage(Language language) : previous_(threadLanguage)
{
    threadLanguage = static_cast<int>(language);
}

ThreadLanguage::~ThreadLanguage() { threadLanguage = previous_; }

namespace text {

// The texts of every run are converted once: a batch shows them thousands of times.
std::u16string RemovedStyles(std::size_t count)
{
    if (English())
        return formats::Utf16FromUtf8("Removed " + Plural(count, "custom style", "custom styles"));
    static const std::u16string before = Converted("DDax Xosa Xong: ") + u" ";
    static const std::u16string after = u" styles" + (u" " + TelexToUnicode(u"Rác"));
    return before + Digits16(count) + after;
}

std::u16string NothingRemoved()
{
    if (English())
        return u"No custom styles to remove";
    static const std::u16string text = Converted("Khoong Cos") + u" styles " + Converted("Rasc Nafo");
    return text;
}

std::u16string Finished()
{
    if (English())
        return u"Done";
    static const std::u16string text = Converted("DDax Thuwjc Hieejn Xong");
    return text;
}

std::u16string BackupKept(const std::string& name)
{
    if (English())
        return formats::Utf16FromUtf8("Kept the original beside it as \"" + name + "\"");
    // "Đã giữ bản gốc bên cạnh:"; the name stays outside the converter.
    return Converted("DDax giuwx barn goosc been cajnh:") + u" \"" + formats::Utf16FromUtf8(name) + u"\"";
}

std::u16string OtherLinksKept(std::size_t otherNames)
{
    if (English())
        return formats::Utf16FromUtf8("The workbook has " + Plural(otherNames, "other name", "other names") +
                             " (hard links); they keep the uncleaned workbook");
    // "Sổ tính còn N tên khác (liên kết cứng); chúng giữ bản chưa dọn".
    return Converted("Soor tisnh cofn") + u" " + Digits16(otherNames) + u" " +
           Converted("teen khasc (lieen keest cuwsng); chusng giuwx barn chuwa dojn");
}

std::u16string LeftoverRemoved(const std::string& path, bool folder)
{
    if (English())
        return formats::Utf16FromUtf8("Removed \"" + path + "\", " +
                             (folder ? "an empty folder" : "a temporary file") + " a stopped run had left");
    // "Đã xóa tệp tạm (thư mục trống) mà một lần chạy bị dừng để lại:".
    return Converted(folder ? "DDax xosa thuw mujc troosng maf moojt laafn chajy bij duwfng ddeer laji:"
                                 : "DDax xosa teejp tajm maf moojt laafn chajy bij duwfng ddeer laji:") +
           u" \"" + formats::Utf16FromUtf8(path) + u"\"";
}

std::u16string ErrorOccurred()
{
    if (English())
        return u"An error occurred:";
    return Converted("Cos looxi xary ra:");
}

std::u16string Compaction(const formats::CellStyleFormatCompaction& compaction, std::size_t sizeBefore)
{
    using formats::CompactionRefusal;
    const std::string before = Digits(sizeBefore), after = Digits(compaction.size);
    if (English()) {
        switch (compaction.refusal) {
        case CompactionRefusal::DanglingReference:
            return formats::Utf16FromUtf8("The cell-style formats were not compacted: " + compaction.reason + ".");
        case CompactionRefusal::Malformed:
            return formats::Utf16FromUtf8("The cell-style formats were not compacted, the style part does not parse: " +
                                 compaction.reason + ".");
        case CompactionRefusal::None:
            break;
        }
        const std::string sizes = "; the style part went from " + before + " to " + after + " bytes.";
        const std::string reparented =
            compaction.reparentedCount == 0
                ? std::string()
                : "; " + Digits(compaction.reparentedCount) +
                      (compaction.reparentedCount == 1 ? " cell format whose style was removed is"
                                                       : " cell formats whose style was removed are") +
                      " now based on Normal";
        if (compaction.removedCount == 0)
            return formats::Utf16FromUtf8("No cell-style format was left unused" + reparented + sizes);
        return formats::Utf16FromUtf8("Removed " + Plural(compaction.removedCount, "unused cell-style format",
                                                 "unused cell-style formats") +
                             reparented + sizes);
    }
    // "Các định dạng kiểu ô không được thu gọn"; names, numbers and the
    // reason stay outside the converter.
    switch (compaction.refusal) {
    case CompactionRefusal::DanglingReference:
        return Converted("Casc ddijnh dajng kieeru oo khoong dduwowjc thu gojn:") + u" " +
               formats::Utf16FromUtf8(compaction.reason) + u".";
    case CompactionRefusal::Malformed:
        return Converted("Casc ddijnh dajng kieeru oo khoong dduwowjc thu gojn, phaafn") + u" styles " +
               Converted("khoong ddojc dduwowjc:") + u" " + formats::Utf16FromUtf8(compaction.reason) + u".";
    case CompactionRefusal::None:
        break;
    }
    const std::u16string sizes = u"; " + Converted("phaafn") + u" styles " + Converted("tuwf") + u" " +
                                 Digits16(sizeBefore) + u" " + Converted("xuoosng") + u" " +
                                 Digits16(compaction.size) + u" byte.";
    const std::u16string reparented =
        compaction.reparentedCount == 0
            ? std::u16string()
            : u"; " + Digits16(compaction.reparentedCount) + u" " +
                  Converted("ddijnh dajng oo (cos kieeru ddax xosa) nay duwja treen") + u" Normal";
    if (compaction.removedCount == 0)
        return Converted("Khoong cos ddijnh dajng kieeru oo nafo thuwfa") + reparented + sizes;
    return Converted("DDax xosa") + u" " + Digits16(compaction.removedCount) + u" " +
           Converted("ddijnh dajng kieeru oo thuwfa") + reparented + sizes;
}

std::u16string FormatMerge(std::size_t before, std::size_t after, std::size_t sheets, const std::string& refusal)
{
    if (English()) {
        if (!refusal.empty())
            return formats::Utf16FromUtf8("The cell formats were not merged: " + refusal + ".");
        if (before == after)
            return formats::Utf16FromUtf8("No cell formats to merge: " + Plural(before, "cell format", "cell formats") + ".");
        return formats::Utf16FromUtf8("Merged the cell formats: " + Digits(before) + " before, " + Digits(after) + " after; " +
                             Plural(sheets, "sheet", "sheets") + " renumbered.");
    }
    // "Các định dạng ô không được gộp: ..."; the detail stays as it is.
    if (!refusal.empty())
        return Converted("Casc ddijnh dajng oo khoong dduwowjc goojp:") + u" " + formats::Utf16FromUtf8(refusal) + u".";
    // "Không có định dạng ô nào để gộp: 12 định dạng ô."
    if (before == after)
        return Converted("Khoong cos ddijnh dajng oo nafo ddeer goojp:") + u" " + Digits16(before) + u" " +
               Converted("ddijnh dajng oo.");
    // "Đã gộp các định dạng ô: 64000 trước, 50 sau; 3 trang tính được đánh số lại."
    return Converted("DDax goojp casc ddijnh dajng oo:") + u" " + Digits16(before) + u" " +
           Converted("truwowsc,") + u" " + Digits16(after) + u" " + Converted("sau;") + u" " +
           Digits16(sheets) + u" " + Converted("trang tisnh dduwowjc ddasnh soos laji.");
}

std::u16string AskToDeleteFromThese()
{
    if (English())
        return u"Remove the custom styles from these files?";
    return Converted("Xosa") + u" styles " + Converted("Rasc trong casc teejp sau?");
}

std::u16string StylesToGo(std::size_t count)
{
    if (English())
        return formats::Utf16FromUtf8(Plural(count, "custom style", "custom styles"));
    return Digits16(count) + u" styles " + Converted("Rasc");
}

std::u16string RemovedInSummary(std::size_t count)
{
    if (English())
        return formats::Utf16FromUtf8("Removed " + Plural(count, "custom style", "custom styles"));
    return Converted("DDax Xosa") + u" " + Digits16(count) + u" styles " + Converted("Rasc");
}

std::u16string NoSuchFileHere()
{
    if (English())
        return u"No such file";
    return Converted("Khoong Cos Teejp Nafy");
}

std::u16string NotAnExcelWorkbook()
{
    if (English())
        return u"Not an Excel workbook";
    return Converted("Khoong Phari Soor Tisnh") + u" Excel";
}

std::u16string CleanAllTheSame()
{
    if (English())
        return u"Remove its custom styles all the same?";
    // "Vẫn Xóa styles Rác?": "styles" stays outside the converter.
    return Converted("Vaaxn Xosa") + u" styles " + Converted("Rasc?");
}

std::string WouldRemove(std::size_t count)
{
    if (English())
        return "would remove " + Plural(count, "custom style", "custom styles");
    // "Sẽ Xóa:  2 styles Rác", as the run says "Đã Xóa Xong:  2 styles Rác".
    return Vi("Sex Xosa:") + "  " + Digits(count) + " styles " + Vi("Rasc");
}

std::string WouldRemoveNothing()
{
    if (English())
        return "no custom styles to remove";
    return formats::Utf8FromUtf16(NothingRemoved());
}

std::string Pinned(std::size_t pinnedFormats, std::size_t differingFormats)
{
    if (English())
        return Plural(pinnedFormats, "cell format", "cell formats") + " of removed styles now " +
               (pinnedFormats == 1 ? "states" : "state") + " what " + (pinnedFormats == 1 ? "it" : "they") +
               " took from " + (pinnedFormats == 1 ? "its style" : "their styles") + "; " + Digits(differingFormats) +
               (differingFormats == 1 ? " keeps a value" : " keep values") + " of " +
               (differingFormats == 1 ? "its" : "their") + " own that differed from the style's";
    // "3 định dạng ô (có kiểu đã xóa) nay tự ghi những gì lấy từ kiểu; 1 giữ
    // giá trị riêng khác với kiểu"
    return Digits(pinnedFormats) + " " + Vi("ddijnh dajng oo (cos kieeru ddax xosa) nay tuwj ghi nhuwxng gif laasy tuwf kieeru") +
           "; " + Digits(differingFormats) + " " + Vi("giuwx gias trij rieeng khasc vowsi kieeru");
}

std::string Summary(const SummaryCounts& c)
{
    if (English()) {
        std::string line = Plural(c.cleaned, "workbook", "workbooks") + (c.dryRun ? " to clean, " : " cleaned, ") +
                           (c.compacted > 0 ? Digits(c.compacted) + " compacted, " : std::string()) +
                           Digits(c.unchanged) + " unchanged, " + Digits(c.refused) + " refused, " +
                           Digits(c.failed) + " failed";
        if (c.stopped)
            line += ", " + Digits(c.notStarted) + " not started";
        return line + "; " + Plural(c.removed, "style", "styles") + (c.dryRun ? " to remove" : " removed");
    }
    // "Đã dọn 2 sổ tính, 1 không đổi, 0 bị từ chối, 0 lỗi; đã xóa 5 styles Rác"
    std::string line = Vi(c.dryRun ? "Sex dojn" : "DDax dojn") + " " + Digits(c.cleaned) + " " + Vi("soor tisnh") +
                       ", " + (c.compacted > 0 ? Digits(c.compacted) + " " + Vi("thu gojn") + ", " : std::string()) +
                       Digits(c.unchanged) + " " + Vi("khoong ddoori") + ", " + Digits(c.refused) + " " +
                       Vi("bij tuwf choosi") + ", " + Digits(c.failed) + " " + Vi("looxi");
    if (c.stopped)
        line += ", " + Digits(c.notStarted) + " " + Vi("chuwa bawst ddaafu");
    return line + "; " + Vi(c.dryRun ? "sex xosa" : "ddax xosa") + " " + Digits(c.removed) + " styles " + Vi("Rasc");
}

std::string Stopped(const std::string& signalName, const std::vector<std::string>& cleanedNames)
{
    std::string names;
    for (const std::string& name : cleanedNames)
        names += (names.empty() ? "" : ", ") + name;
    if (English())
        return "Stopped by " + signalName + "; " +
               (cleanedNames.empty() ? std::string("no workbook was cleaned before the stop")
                                     : "cleaned before the stop: " + names);
    // "Dừng bởi SIGTERM; đã dọn trước khi dừng: A, B"
    return Vi("Duwfng bowri") + " " + signalName + "; " +
           (cleanedNames.empty() ? Vi("chuwa dojn soor tisnh nafo truwowsc khi duwfng")
                                 : Vi("ddax dojn truwowsc khi duwfng:") + " " + names);
}

std::string NotAWorkbook()
{
    if (English())
        return "not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)";
    return Vi("khoong phari soor tisnh") + " Excel (.xls, .xlsx, .xlsm, .xlsb " + Vi("hoawjc") + " .xlam)";
}

std::string IsAFolder()
{
    if (English())
        return "is a folder (use --recursive to clean the workbooks in it)";
    return Vi("laf thuw mujc (dufng") + " --recursive " + Vi("ddeer dojn casc soor tisnh trong ddos)");
}

std::string NoSuchFile()
{
    if (English())
        return "no such file";
    return Vi("khoong cos teejp nafy");
}

std::string CannotWriteOutput(const std::string& reason)
{
    if (English())
        return "cannot write to standard output" + (reason.empty() ? std::string() : ": " + reason);
    return Vi("khoong ghi dduwowjc ra ddaafu ra chuaarn") + (reason.empty() ? std::string() : ": " + reason);
}

std::string LargerThanTheServiceTakes(std::uint64_t maxBytes)
{
    if (English())
        return "The workbook is larger than this service takes (" + std::to_string(maxBytes) + " bytes)";
    // "Sổ tính lớn hơn mức máy chủ này nhận (N byte)"
    return Vi("Soor tisnh lowsn hown muwsc masy chur nafy nhaajn") + " (" + std::to_string(maxBytes) + " byte)";
}

std::string NotAWorkbookNamed(const std::string& name)
{
    return ErrorLine(name, ErrorFacts{ErrorKind::NotAWorkbook, name, {}, {}, {}});
}

std::string ForceHint()
{
    if (English())
        return " (--force cleans it all the same)";
    return " (--force " + Vi("vaaxn dojn nos") + ")";
}

std::string RefusalReason(const fs::RefusalReason& reason)
{
    using Kind = fs::RefusalReason::Kind;
    if (English())
        return fs::Describe(reason);
    if (reason.kind == Kind::ReadOnly)
        return Vi("soor tisnh chir ddojc"); // "sổ tính chỉ đọc"
    // "sổ tính đang mở trong Excel, bởi Lan (~$Book.xlsx)": the program's
    // name, the holder's and the file's stay outside the converter.
    return Vi("soor tisnh ddang mowr trong") + (reason.kind == Kind::OpenInExcel ? " Excel" : " LibreOffice") +
           (reason.holder.empty() ? std::string() : ", " + Vi("bowri") + " " + reason.holder) + " (" +
           reason.lockFile + ")";
}

const std::string& NotEnoughMemory()
{
    static const std::string english = "not enough memory";
    static const std::string vietnamese = Vi("khoong ddur booj nhows");
    return English() ? english : vietnamese;
}

namespace {

// What happened, and what was done about it, in one language each: the two
// halves of every error line.
struct Wording {
    const char* english;
    const char* telex;
};

// The end of a sentence about a workbook left as it was.
constexpr Wording kLeftAsItWas{"it was left as it was", "soor tisnh dduwowjc giuwx nguyeen"};

// What happened, for the kinds said in a fixed sentence.
Wording WhatHappened(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Other: break;
    case ErrorKind::NoSuchFile: return {"no such file", "khoong cos teejp nafy"};
    case ErrorKind::IsAFolder: break;
    case ErrorKind::NotARegularFile: return {"not a regular file", "khoong phari teejp thuwowfng"};
    case ErrorKind::NotAWorkbook: break;
    case ErrorKind::DamagedWorkbook: return {"the workbook is damaged", "soor tisnh bij horng"};
    case ErrorKind::EncryptedWorkbook:
        return {"the workbook is protected by a password; remove the password and try again",
                "soor tisnh cos maajt khaaru; haxy gowx maajt khaaru roofi thuwr laji"};
    case ErrorKind::TooLarge: return {"the workbook is too large", "soor tisnh quas lowsn"};
    case ErrorKind::UnsupportedWorkbook:
        return {"the workbook is in a form that is not supported", "soor tisnh owr dajng chuwa dduwowjc hoox trowj"};
    case ErrorKind::NoBuiltInStyle: break;
    case ErrorKind::NoStylePart: return {"the workbook has no style part", "soor tisnh khoong cos phaafn kieeru"};
    case ErrorKind::ReadOnly:
    case ErrorKind::OpenInExcel:
    case ErrorKind::OpenInLibreOffice: break;
    case ErrorKind::ReadPermissionDenied: return {"permission denied (reading)", "khoong cos quyeefn ddojc"};
    case ErrorKind::WritePermissionDenied: return {"permission denied (writing)", "khoong cos quyeefn ghi"};
    case ErrorKind::ChangedDuringRun:
        return {"it changed while it was being cleaned", "soor tisnh ddax thay ddoori trong lusc dojn"};
    case ErrorKind::FolderNotSynced:
        return {"the workbook was cleaned, but its folder could not be synced",
                "soor tisnh ddax dduwowjc dojn, nhuwng khoong ddoofng booj dduwowjc thuw mujc"};
    case ErrorKind::FailedAfterCleaning:
        return {"the workbook was cleaned, but what followed failed",
                "soor tisnh ddax dduwowjc dojn, nhuwng buwowsc sau ddos bij looxi"};
    case ErrorKind::NotEnoughMemory: break;
    case ErrorKind::BeyondMemoryBudget: break;
    case ErrorKind::MemoryBudgetBusy: return {"no room in the memory budget in time", "booj nhows ddang baajn"};
    case ErrorKind::DiskFull: return {"the disk is full", "oor ddixa ddax ddaafy"};
    case ErrorKind::FileTooLarge:
        return {"the cleaned workbook is larger than the file size limit allows",
                "barn ddax dojn vuwowjt quas giowsi hajn kisch thuwowsc teejp"};
    case ErrorKind::Interrupted: return {"the run was stopped", "laafn chajy bij duwfng"};
    case ErrorKind::NotStarted:
        return {"the run was stopped before it began", "laafn chajy bij duwfng truwowsc khi bawst ddaafu"};
    case ErrorKind::CannotReadFolder: return {"cannot read the folder", "khoong ddojc dduwowjc thuw mujc"};
    case ErrorKind::ReadFailed: return {"it could not be read", "khoong ddojc dduwowjc teejp"};
    case ErrorKind::WriteFailed:
        return {"the cleaned workbook could not be written", "khoong ghi dduwowjc barn ddax dojn"};
    }
    return {"it could not be cleaned", "khoong dojn dduwowjc"};
}

// What was done about it: nothing, for most; what is left where the kind
// says more.
std::optional<Wording> WhatWasDone(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NoSuchFile:
    case ErrorKind::IsAFolder:
    case ErrorKind::CannotReadFolder: return std::nullopt;
    case ErrorKind::NoStylePart: return Wording{"nothing to remove", "khoong cos gif ddeer xosa"};
    case ErrorKind::NotAWorkbook:
    case ErrorKind::NotARegularFile:
        // No workbook: the file ("tệp") was left as it was.
        return Wording{"it was left as it was", "teejp dduwowjc giuwx nguyeen"};
    case ErrorKind::ChangedDuringRun:
        return Wording{"it was left as the other program saved it", "soor tisnh dduwowjc giuwx nhuw chuwowng trifnh kia ddax luwu"};
    case ErrorKind::FolderNotSynced:
        return Wording{"the cleaned workbook may not survive a power loss", "khi maast ddieejn cos theer maast barn ddax dojn"};
    case ErrorKind::FailedAfterCleaning:
        return Wording{"the cleaned workbook is in place", "barn ddax dojn ddax owr ddusng choox"};
    case ErrorKind::MemoryBudgetBusy:
        return Wording{"nothing was done; try again in a moment", "chuwa lafm gif; haxy thuwr laji sau"};
    case ErrorKind::NotStarted: return Wording{"nothing was changed", "khoong cos gif thay ddoori"};
    default: break;
    }
    return kLeftAsItWas;
}

std::string InRunLanguage(const Wording& wording) { return English() ? wording.english : Vi(wording.telex); }

} // namespace

std::string Said(const ErrorFacts& facts)
{
    std::string happened;
    switch (facts.kind) {
    case ErrorKind::IsAFolder: happened = IsAFolder(); break;
    case ErrorKind::NotAWorkbook: happened = NotAWorkbook(); break;
    case ErrorKind::NotEnoughMemory: happened = NotEnoughMemory(); break;
    case ErrorKind::ReadOnly:
        happened = RefusalReason({fs::RefusalReason::Kind::ReadOnly, facts.holder, facts.lockFile});
        break;
    case ErrorKind::OpenInExcel:
        happened = RefusalReason({fs::RefusalReason::Kind::OpenInExcel, facts.holder, facts.lockFile});
        break;
    case ErrorKind::OpenInLibreOffice:
        happened = RefusalReason({fs::RefusalReason::Kind::OpenInLibreOffice, facts.holder, facts.lockFile});
        break;
    case ErrorKind::BeyondMemoryBudget:
        // The option's name stays outside the converter.
        happened = English() ? std::string("it needs more memory than the whole budget")
                             : Vi("soor tisnh caafn nhieefu booj nhows hown muwsc cho phesp");
        happened += " (--max-memory)";
        break;
    case ErrorKind::NoBuiltInStyle:
        if (English()) {
            happened = "the workbook has no built-in style: removing its custom styles would leave none";
            break;
        }
        // "sổ tính không có style dựng sẵn nào: xóa styles Rác thì không còn style nào"
        happened = Vi("soor tisnh khoong cos") + " style " + Vi("duwjng sawxn nafo: xosa") + " styles " +
                   Vi("Rasc thif khoong cofn") + " style " + Vi("nafo");
        break;
    default: happened = InRunLanguage(WhatHappened(facts.kind)); break;
    }
    if (const std::optional<Wording> done = WhatWasDone(facts.kind))
        return happened + "; " + InRunLanguage(*done);
    return happened;
}

std::string ErrorLine(const std::string& shownPath, const ErrorFacts& facts)
{
    return shownPath.empty() ? Said(facts) : shownPath + ": " + Said(facts);
}

std::u16string WindowSettings()
{
    if (English())
        return u"Settings";
    return Converted("Caif ddawjt");
}

std::u16string MergeFormatsSetting()
{
    if (English())
        return u"Merge identical cell formats";
    return Converted("Goojp casc ddijnh dajng oo gioosng nhau");
}

std::u16string CompactSetting()
{
    if (English())
        return u"Also remove the cell-style formats left unused";
    return Converted("Xosa car casc ddijnh dajng kieeru oo khoong cofn dufng");
}

} // namespace text

} // namespace quendrel
