// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "formats/Utf.h"
#include "formats/FormatError.h"
#include "fs/ReplaceFile.h"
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
        {u"Không dọn được \"B.xlsx\": không đủ bộ nhớ; sổ tính được giữ nguyên",
         u"Could not clean \"B.xlsx\": not enough memory; it was left as it was",
         [] { return formats::Utf16FromUtf8(text::Problem(std::bad_alloc(), "B.xlsx")); }},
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
        {u"Không dọn \"B.xlsx\": sổ tính đang mở trong LibreOffice, bởi Lan (.~lock.B.xlsx#); sổ tính được giữ nguyên",
         u"Did not clean \"B.xlsx\": it is open in LibreOffice, by Lan (.~lock.B.xlsx#); it was left as it was",
         [] {
             return formats::Utf16FromUtf8(text::Problem(fs::WorkbookRefusedError(
                 "B.xlsx", {fs::RefusalReason::Kind::OpenInLibreOffice, "Lan", ".~lock.B.xlsx#"})));
         }},
        {u"sổ tính đang mở trong Excel (~$B.xlsx)", u"it is open in Excel (~$B.xlsx)",
         [] { return formats::Utf16FromUtf8(text::RefusalReason({fs::RefusalReason::Kind::OpenInExcel, "", "~$B.xlsx"})); }},
        {u"sổ tính chỉ đọc", u"it is read-only", [] { return formats::Utf16FromUtf8(text::RefusalReason({})); }},
        {u"Không dọn được \"B.xlsx\": sổ tính đã thay đổi trong lúc dọn, và được giữ như chương trình kia đã lưu",
         u"Cannot clean \"B.xlsx\": it changed while it was being cleaned, and was left as the other program saved it",
         [] { return formats::Utf16FromUtf8(text::Problem(fs::WorkbookChangedError("B.xlsx"))); }},
        {u"Không dọn được \"B.xlsx\": sổ tính bị hỏng; sổ tính được giữ nguyên. Chi tiết: its directory is missing",
         u"its directory is missing",
         [] {
             return formats::Utf16FromUtf8(text::Problem(
                 formats::FormatError(formats::FormatErrorKind::Damaged, "its directory is missing"), "B.xlsx"));
         }},
        {u"Không dọn được: sổ tính có mật khẩu; hãy gỡ mật khẩu rồi thử lại; sổ tính được giữ nguyên. Chi tiết: x",
         u"x", [] { return formats::Utf16FromUtf8(text::Problem(formats::FormatError(formats::FormatErrorKind::Encrypted, "x"))); }},
        {u"Không dọn được: sổ tính không có style dựng sẵn nào: xóa styles Rác thì không còn style nào; sổ tính được "
         u"giữ nguyên. Chi tiết: x",
         u"x",
         [] { return formats::Utf16FromUtf8(text::Problem(formats::FormatError(formats::FormatErrorKind::NoBuiltInStyle, "x"))); }},
        {u"Không dọn được \"B.xlsx\"; sổ tính được giữ nguyên. Chi tiết: Cannot copy: No space left on device",
         u"Could not clean B.xlsx: Cannot copy: No space left on device; the workbook was left as it was.",
         [] { return formats::Utf16FromUtf8(text::Problem(NotCleanedError("B.xlsx", "Cannot copy: No space left on device"))); }},
        {u"Cannot read: denied", u"Cannot read: denied", [] { return formats::Utf16FromUtf8(text::Problem(PlatformError("Cannot read: denied"))); }},
    };
    for (const Case& c : cases) {
        SetRunLanguage(Language::Vietnamese);
        EXPECT_EQ(c.text(), c.vietnamese);
        SetRunLanguage(Language::English);
        EXPECT_EQ(c.text(), c.english);
    }
    SetRunLanguage(Language::Vietnamese);
}

} // namespace
} // namespace quendrel
