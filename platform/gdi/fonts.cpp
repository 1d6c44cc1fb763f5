#include <algorithm>
#include <cstdint>
#include <mutex>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QString>

#include "memory_surface.h"

void InstallFontSubstitutes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
        QFont::insertSubstitution(QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"));
        QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
        QFont::insertSubstitution(QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"));
    });
}

namespace {

constexpr int kDefaultCellHeight = 16;
constexpr int kMaxPixelSize = 1024;

QFont FontAtPixelSize(const QString& family, int pixelSize)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoAntialias);
    f.setKerning(false);
    return f;
}

// The unrounded cell height, so that the choice below does not depend on how the ascent and
// the descent happen to round.
qreal CellHeight(const QFont& f)
{
    const QFontMetricsF m(f);
    return m.ascent() + m.descent();
}

}  // namespace

QFont MakeCellFont(const GdiFont& font)
{
    const QString family = QString::fromUtf8(font.face.data(), static_cast<qsizetype>(font.face.size()));
    if (font.height < 0)
        return FontAtPixelSize(family, static_cast<int>(std::min<int64_t>(-int64_t{font.height}, kMaxPixelSize)));
    const int wanted = font.height == 0 ? kDefaultCellHeight : std::min(font.height, kMaxPixelSize);

    // The cell height grows with the pixel size, by about (ascent + descent) / em a step.
    // Find the largest size whose cell is not taller than wanted, then take the next one if
    // that comes closer.
    const auto cell = [&](int size) { return CellHeight(FontAtPixelSize(family, size)); };
    int size = wanted;
    while (size > 1 && cell(size) > wanted)
        --size;
    while (size < kMaxPixelSize && cell(size + 1) <= wanted)
        ++size;
    if (size < kMaxPixelSize && cell(size + 1) - wanted < wanted - cell(size))
        ++size;
    return FontAtPixelSize(family, size);
}
