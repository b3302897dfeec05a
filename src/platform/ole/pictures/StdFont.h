#pragma once

// The platform's standard font object: a face name, a size in points held as a
// fixed-point number with four decimals (as the platform's currency type), and
// four style flags. Drawing code reads it to make a device font.

#include <cstdint>
#include <string>

namespace quendrel::ole {

class StdFont {
public:
    // Ten-thousandths of a point per point.
    static constexpr std::int64_t kSizeScale = 10000;

    StdFont() = default;
    explicit StdFont(std::u16string name, double points = 8.25);

    const std::u16string& Name() const { return name_; }
    void Name(std::u16string name) { name_ = std::move(name); }

    // The size in points. Written sizes are rounded to four decimals, halves to
    // even; one that has no such fixed-point form raises PlatformError.
    double Size() const { return static_cast<double>(sizeInTenThousandths_) / kSizeScale; }
    void Size(double points);

    std::int64_t SizeInTenThousandths() const { return sizeInTenThousandths_; }
    void SizeInTenThousandths(std::int64_t value) { sizeInTenThousandths_ = value; }

    bool Bold() const { return bold_; }
    void Bold(bool value) { bold_ = value; }
    bool Italic() const { return italic_; }
    void Italic(bool value) { italic_ = value; }
    bool Underline() const { return underline_; }
    void Underline(bool value) { underline_ = value; }
    bool Strikethrough() const { return strikethrough_; }
    void Strikethrough(bool value) { strikethrough_ = value; }

private:
    std::u16string name_ = u"MS Sans Serif";
    std::int64_t sizeInTenThousandths_ = 82500;
    bool bold_ = false;
    bool italic_ = false;
    bool underline_ = false;
    bool strikethrough_ = false;
};

} // namespace quendrel::ole
