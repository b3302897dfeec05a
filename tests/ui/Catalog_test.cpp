// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>

#include "cleaning/MemoryBudget.h"
#include "errors/Errors.h"
#include "formats/Utf.h"
#include "formats/FormatError.h"
#include "fs/FileError.h"
#include "fs/Interruption.h"
#include "fs/ReplaceFile.h"
#include "fs/WorkbookClaim.h"
#include "platform/shell/PackageParts.h"
#include "ui/Catalog.h"

namespace quendrel {
namespace {

TEST(RunLanguage, EnglishOnlyWhenTheLocaleSelectsIt)
{
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, Language::Vietnamese},
        {nullptr, nullptr, nullptr, "C.UTF-8", Language::Vietnamese},
        {nullptr, nullptr, nullptr, "en_US.UTF-8", Language::English},
        {nullptr, nullptr, nullptr, "en", Language::English},
        {nullptr, nullptr, nullptr, "vi_VN.UTF-8", Language::Vietnamese},
        {nullptr, nullptr, nullptr, "eno_XX", Language::Vietnamese},
        {nullptr, "vi_VN.UTF-8", nullptr, "en_GB.UTF-8", Language::Vietnamese}, // LC_ALL first
        {nullptr, "", "en_GB.UTF-8", "vi_VN.UTF-8", Language::English},         // empty is unset
        {"en_US:vi", nullptr, nullptr, "vi_VN.UTF-8", Language::English},        // LANGUAGE first
        {"vi:en", nullptr, nullptr, "en_US.UTF-8", Language::Vietnamese},
        {"en", "C", nullptr, nullptr, Language::Vietnamese}, // LANGUAGE counts under no C locale
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
}

// The Vietnamese texts are the program's own, exactly; English says the same.
TEST(Catalog, EachTextInBothLanguages)
{
    struct Case {
        std::u16string vietnamese;
        std::u16string english;
        std::u16string (*text)();
    };
    const Case cases[] = {
        {u"Đã Xóa Xong:  2 styles Rác", u"Removed 2 custom styles", [] { return text::RemovedStyles(2); }},
        {u"Đã Xóa Xong:  1 styles Rác", u"Removed 1 custom style", [] { return text::RemovedStyles(1); }},
        {u"Không Có styles Rác Nào", u"No custom styles to remove", [] { return text::NothingRemoved(); }},
        {u"Đã Thực Hiện Xong", u"Done", [] { return text::Finished(); }},
        {u"Đã giữ bản gốc bên cạnh: \"Book.xlsx~\"", u"Kept the original beside it as \"Book.xlsx~\"",
         [] { return text::BackupKept("Book.xlsx~"); }},
        {u"Sổ tính còn 1 tên khác (liên kết cứng); chúng giữ bản chưa dọn",
         u"The workbook has 1 other name (hard links); they keep the uncleaned workbook",
         [] { return text::OtherLinksKept(1); }},
        {u"Sẽ Xóa:  3 styles Rác", u"would remove 3 custom styles", [] { return formats::Utf16FromUtf8(text::WouldRemove(3)); }},
        {u"Đã dọn 2 sổ tính, 1 không đổi, 1 bị từ chối, 0 lỗi; đã xóa 5 styles Rác",
         u"2 workbooks cleaned, 1 unchanged, 1 refused, 0 failed; 5 styles removed",
         [] { return formats::Utf16FromUtf8(text::Summary({2, 1, 1, 0, 0, 5, false, false})); }},
        {u"Sẽ dọn 1 sổ tính, 0 không đổi, 0 bị từ chối, 0 lỗi, 3 chưa bắt đầu; sẽ xóa 1 styles Rác",
         u"1 workbook to clean, 0 unchanged, 0 refused, 0 failed, 3 not started; 1 style to remove",
         [] { return formats::Utf16FromUtf8(text::Summary({1, 0, 0, 0, 3, 1, true, true})); }},
        {u"Đã dọn 1 sổ tính, 2 thu gọn, 0 không đổi, 0 bị từ chối, 0 lỗi; đã xóa 4 styles Rác",
         u"1 workbook cleaned, 2 compacted, 0 unchanged, 0 refused, 0 failed; 4 styles removed",
         [] { return formats::Utf16FromUtf8(text::Summary({1, 0, 0, 0, 0, 4, false, false, 2})); }},
        {u"3 định dạng ô (có kiểu đã xóa) nay tự ghi những gì lấy từ kiểu; 1 giữ giá trị riêng khác với kiểu",
         u"3 cell formats of removed styles now state what they took from their styles; 1 keeps a value of its own "
         u"that differed from the style's",
         [] { return formats::Utf16FromUtf8(text::Pinned(3, 1)); }},
        {u"Dừng bởi SIGINT; đã dọn trước khi dừng: A.xlsx, B.xls",
         u"Stopped by SIGINT; cleaned before the stop: A.xlsx, B.xls",
         [] { return formats::Utf16FromUtf8(text::Stopped("SIGINT", {"A.xlsx", "B.xls"})); }},
        {u"không phải sổ tính Excel (.xls, .xlsx, .xlsm, .xlsb hoặc .xlam)",
         u"not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam)", [] { return formats::Utf16FromUtf8(text::NotAWorkbook()); }},
        {u"Có lỗi xảy ra:", u"An error occurred:", [] { return text::ErrorOccurred(); }},
        {u"Xóa styles Rác trong các tệp sau?", u"Remove the custom styles from these files?",
         [] { return text::AskToDeleteFromThese(); }},
        {u"2 styles Rác", u"2 custom styles", [] { return text::StylesToGo(2); }},
        {u"Đã Xóa 1 styles Rác", u"Removed 1 custom style", [] { return text::RemovedInSummary(1); }},
        {u"Không Có Tệp Này", u"No such file", [] { return text::NoSuchFileHere(); }},
        {u"Không Phải Sổ Tính Excel", u"Not an Excel workbook", [] { return text::NotAnExcelWorkbook(); }},
        {u"Vẫn Xóa styles Rác?", u"Remove its custom styles all the same?", [] { return text::CleanAllTheSame(); }},
        {u"sổ tính đang mở trong Excel (~$B.xlsx)", u"it is open in Excel (~$B.xlsx)",
         [] { return formats::Utf16FromUtf8(text::RefusalReason({fs::RefusalReason::Kind::OpenInExcel, "", "~$B.xlsx"})); }},
        {u"sổ tính chỉ đọc", u"it is read-only", [] { return formats::Utf16FromUtf8(text::RefusalReason({})); }},
    };
    for (const Case& c : cases) {
        SetRunLanguage(Language::Vietnamese);
        EXPECT_EQ(c.text(), c.vietnamese);
        SetRunLanguage(Language::English);
        EXPECT_EQ(c.text(), c.english);
    }
    SetRunLanguage(Language::Vietnamese);
}

// Every error as the layers throw it: its kind travels as data, and its line
// says what happened and what was done, in one language, the workbook named
// once and first; the layer's detail is not in it.
TEST(Catalog, EachErrorAsALineInOneLanguage)
{
    struct Case {
        std::function<void()> thrower;
        ErrorKind kind;
        std::string vietnamese, english;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, ErrorKind::NotEnoughMemory,
         "B.xlsx: không đủ bộ nhớ; sổ tính được giữ nguyên", "B.xlsx: not enough memory; it was left as it was"},
        {[] { throw formats::FormatError(formats::FormatErrorKind::Damaged, "Cannot open the package B.xlsx: no zip"); },
         ErrorKind::DamagedWorkbook, "B.xlsx: sổ tính bị hỏng; sổ tính được giữ nguyên",
         "B.xlsx: the workbook is damaged; it was left as it was"},
        {[] { throw formats::FormatError(formats::FormatErrorKind::Encrypted, "x"); }, ErrorKind::EncryptedWorkbook,
         "B.xlsx: sổ tính có mật khẩu; hãy gỡ mật khẩu rồi thử lại; sổ tính được giữ nguyên",
         "B.xlsx: the workbook is protected by a password; remove the password and try again; it was left as it was"},
        {[] { throw formats::FormatError(formats::FormatErrorKind::NotAPackage, "x"); }, ErrorKind::NotAWorkbook,
         "B.xlsx: không phải sổ tính Excel (.xls, .xlsx, .xlsm, .xlsb hoặc .xlam); tệp được giữ nguyên",
         "B.xlsx: not a workbook (.xls, .xlsx, .xlsm, .xlsb or .xlam); it was left as it was"},
        {[] { throw formats::FormatError(formats::FormatErrorKind::NoBuiltInStyle, "x"); }, ErrorKind::NoBuiltInStyle,
         "B.xlsx: sổ tính không có style dựng sẵn nào: xóa styles Rác thì không còn style nào; sổ tính được giữ nguyên",
         "B.xlsx: the workbook has no built-in style: removing its custom styles would leave none; it was left as it was"},
        {[] { throw BeyondMemoryBudgetError("x"); }, ErrorKind::BeyondMemoryBudget,
         "B.xlsx: sổ tính cần nhiều bộ nhớ hơn mức cho phép (--max-memory); sổ tính được giữ nguyên",
         "B.xlsx: it needs more memory than the whole budget (--max-memory); it was left as it was"},
        {[] { throw MemoryBudgetBusyError("x"); }, ErrorKind::MemoryBudgetBusy,
         "B.xlsx: bộ nhớ đang bận; chưa làm gì; hãy thử lại sau",
         "B.xlsx: no room in the memory budget in time; nothing was done; try again in a moment"},
        {[] { throw shell::NoStylePartError("x"); }, ErrorKind::NoStylePart,
         "B.xlsx: sổ tính không có phần kiểu; không có gì để xóa", "B.xlsx: the workbook has no style part; nothing to remove"},
        {[] { throw fs::WorkbookRefusedError("/abs/B.xlsx", {fs::RefusalReason::Kind::OpenInLibreOffice, "Lan", ".~lock.B.xlsx#"}); },
         ErrorKind::OpenInLibreOffice,
         "B.xlsx: sổ tính đang mở trong LibreOffice, bởi Lan (.~lock.B.xlsx#); sổ tính được giữ nguyên",
         "B.xlsx: it is open in LibreOffice, by Lan (.~lock.B.xlsx#); it was left as it was"},
        {[] { throw fs::WorkbookRefusedError("/abs/B.xlsx", {fs::RefusalReason::Kind::OpenInExcel, "", "~$B.xlsx"}); },
         ErrorKind::OpenInExcel, "B.xlsx: sổ tính đang mở trong Excel (~$B.xlsx); sổ tính được giữ nguyên",
         "B.xlsx: it is open in Excel (~$B.xlsx); it was left as it was"},
        {[] { throw fs::WorkbookRefusedError("/abs/B.xlsx", {}); }, ErrorKind::ReadOnly,
         "B.xlsx: sổ tính chỉ đọc; sổ tính được giữ nguyên", "B.xlsx: it is read-only; it was left as it was"},
        {[] { throw fs::FileError("open the package", "/abs/B.xlsx", EACCES); }, ErrorKind::ReadPermissionDenied,
         "B.xlsx: không có quyền đọc; sổ tính được giữ nguyên", "B.xlsx: permission denied (reading); it was left as it was"},
        {[] { throw fs::FileError("create a temporary file beside", "/abs/B.xlsx", EACCES); },
         ErrorKind::WritePermissionDenied, "B.xlsx: không có quyền ghi; sổ tính được giữ nguyên",
         "B.xlsx: permission denied (writing); it was left as it was"},
        {[] { throw fs::FileError("write", "/abs/B.xlsx", ENOSPC); }, ErrorKind::DiskFull,
         "B.xlsx: ổ đĩa đã đầy; sổ tính được giữ nguyên", "B.xlsx: the disk is full; it was left as it was"},
        {[] { throw fs::FileError("rename", "/abs/B.xlsx", EIO); }, ErrorKind::WriteFailed,
         "B.xlsx: không ghi được bản đã dọn; sổ tính được giữ nguyên",
         "B.xlsx: the cleaned workbook could not be written; it was left as it was"},
        {[] { throw fs::FileError("read", "/abs/B.xlsx", EIO); }, ErrorKind::ReadFailed,
         "B.xlsx: không đọc được tệp; sổ tính được giữ nguyên", "B.xlsx: it could not be read; it was left as it was"},
        {[] { throw fs::FileError("open", "/abs/B.xlsx", ENOENT); }, ErrorKind::NoSuchFile,
         "B.xlsx: không có tệp này", "B.xlsx: no such file"},
        {[] { throw fs::WorkbookChangedError("/abs/B.xlsx"); }, ErrorKind::ChangedDuringRun,
         "B.xlsx: sổ tính đã thay đổi trong lúc dọn; sổ tính được giữ như chương trình kia đã lưu",
         "B.xlsx: it changed while it was being cleaned; it was left as the other program saved it"},
        {[] { throw fs::FolderNotSyncedError("/abs/B.xlsx", EIO); }, ErrorKind::FolderNotSynced,
         "B.xlsx: sổ tính đã được dọn, nhưng không đồng bộ được thư mục; khi mất điện có thể mất bản đã dọn",
         "B.xlsx: the workbook was cleaned, but its folder could not be synced; the cleaned workbook may not survive a "
         "power loss"},
        {[] { throw fs::InterruptedError(SIGTERM); }, ErrorKind::Interrupted,
         "B.xlsx: lần chạy bị dừng; sổ tính được giữ nguyên", "B.xlsx: the run was stopped; it was left as it was"},
        {[] { throw fs::NotStartedError(SIGTERM); }, ErrorKind::NotStarted,
         "B.xlsx: lần chạy bị dừng trước khi bắt đầu; không có gì thay đổi",
         "B.xlsx: the run was stopped before it began; nothing was changed"},
        {[] { throw NotCleanedError("/abs/B.xlsx", FactsOf(fs::FileError("copy into", "/abs/B.xlsx", ENOSPC))); },
         ErrorKind::DiskFull, "B.xlsx: ổ đĩa đã đầy; sổ tính được giữ nguyên",
         "B.xlsx: the disk is full; it was left as it was"},
        {[] { throw PlatformError("Cannot read: denied"); }, ErrorKind::Other,
         "B.xlsx: không dọn được; sổ tính được giữ nguyên", "B.xlsx: it could not be cleaned; it was left as it was"},
    };
    for (const Case& c : cases) {
        ErrorFacts facts;
        try {
            c.thrower();
        } catch (const std::exception& error) {
            facts = FactsOf(error);
        }
        EXPECT_EQ(facts.kind, c.kind) << c.english;
        SetRunLanguage(Language::Vietnamese);
        EXPECT_EQ(text::ErrorLine("B.xlsx", facts), c.vietnamese);
        SetRunLanguage(Language::English);
        EXPECT_EQ(text::ErrorLine("B.xlsx", facts), c.english);
    }
    SetRunLanguage(Language::Vietnamese);
}

// Whatever the kind: the path once, first; the Vietnamese line holds no
// English word, the English line no Vietnamese letter; no detail in either.
TEST(Catalog, EveryKindNamesThePathOnceInOneLanguage)
{
    const char* const englishWords[] = {" the ", " it ", " was ", "could", "cannot", "denied", "workbook "};
    for (int k = 0; k <= static_cast<int>(ErrorKind::WriteFailed); ++k) {
        const ErrorFacts facts{static_cast<ErrorKind>(k), "/abs/Book.xlsx", "Cannot open \"/abs/Book.xlsx\": EIO",
                               "Lan", "~$B.xlsx"};
        for (const Language language : {Language::Vietnamese, Language::English}) {
            SetRunLanguage(language);
            const std::string line = text::ErrorLine("Book.xlsx", facts);
            SCOPED_TRACE(line);
            EXPECT_EQ(line.rfind("Book.xlsx: ", 0), 0u);
            EXPECT_EQ(line.find("Book.xlsx", 1), std::string::npos);
            EXPECT_EQ(line.find("EIO"), std::string::npos);
            const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (language == Language::English) {
                EXPECT_TRUE(ascii);
            } else {
                EXPECT_FALSE(ascii);
                for (const char* word : englishWords)
                    EXPECT_EQ((" " + line + " ").find(word), std::string::npos) << word;
            }
        }
    }
    SetRunLanguage(Language::Vietnamese);
}

} // namespace
} // namespace quendrel
