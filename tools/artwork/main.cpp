// Draws every picture the three programs compile in. The drawing is deterministic (fixed seeds,
// fixed font), so running it twice gives the same files.
//
//   vx_artwork <output folder>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace
{

// The window palette the pictures sit in.
const QColor kWindow(40, 40, 40);
const QColor kAccent(0x16, 0x7e, 0xf1);
const QColor kSky(0x73, 0xb6, 0xff);
const QColor kMint(0x03, 0xe0, 0xaf);
const QColor kGlyph(0xcc, 0xcc, 0xcc);
const QColor kViolet(0x9b, 0x8c, 0xff);

// Takes the colour by value, so the caller's colour keeps its alpha. Only the alpha channel
// (0–255) is replaced.
QColor alpha(QColor c, int a)
{
    c.setAlpha(a);
    return c;
}

// Blends each channel linearly in floating point, alpha included. For example, t = 0 returns a, t
// = 1 returns b, and t = 0.5 lands halfway, as in the finish picture's ray colour.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Uses premultiplied ARGB because QPainter draws fastest into it. The fill is needed because a
// freshly constructed QImage holds uninitialised pixels.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Turns on smoothing for shapes, text and scaled images. minGlyph leaves this out so its one-pixel
// bar stays hard-edged.
void begin(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// ---- scene pieces ---------------------------------------------------------------------------

// Window colour with a soft coloured glow; the edges stay the window colour so the picture
// melts into the window around it.
void backdrop(QPainter &p, const QRectF &r, const QPointF &glowAt, const QColor &glow, qreal radius)
{
    // The opaque fill comes first so the translucent glow blends over a solid base. Beyond the
    // gradient radius the last stop is padded out, which keeps the far area pure window colour.
    p.fillRect(r, kWindow);
    QRadialGradient g(glowAt, radius);
    // Alpha falls from 78 at the centre to 26 at 45% of the radius and to 0 at the rim.
    g.setColorAt(0, alpha(glow, 78));
    g.setColorAt(0.45, alpha(glow, 26));
    g.setColorAt(1, alpha(glow, 0));
    p.fillRect(r, g);
}

// Lays a gradient band, opaque window colour at the border to transparent inward, along the left,
// right, top and bottom in that order. Corners get two overlapping bands, so they are the most
// opaque. Callers run it last so it covers everything drawn before.
void fadeEdges(QPainter &p, const QRectF &r, qreal band)
{
    auto edge = [&](QPointF from, QPointF to, QRectF area) {
        QLinearGradient g(from, to);
        g.setColorAt(0, kWindow);
        g.setColorAt(1, alpha(kWindow, 0));
        p.fillRect(area, g);
    };
    edge(r.topLeft(), r.topLeft() + QPointF(band, 0), QRectF(r.left(), r.top(), band, r.height()));
    edge(r.topRight(), r.topRight() - QPointF(band, 0), QRectF(r.right() - band, r.top(), band, r.height()));
    edge(r.topLeft(), r.topLeft() + QPointF(0, band), QRectF(r.left(), r.top(), r.width(), band));
    edge(r.bottomLeft(), r.bottomLeft() - QPointF(0, band),
        QRectF(r.left(), r.bottom() - band, r.width(), band));
}

// A floor of render-farm tiles running to a vanishing point.
void grid(QPainter &p, const QRectF &r, qreal horizon, qreal vanishX, const QColor &c, int strength)
{
    // save/restore keeps the clip from leaking into the horizon line and later drawing. The clip
    // starts one pixel below the horizon so the fan lines never touch the row the glowing line
    // uses.
    p.save();
    p.setClipRect(QRectF(r.left(), horizon + 1, r.width(), r.bottom() - horizon));
    QLinearGradient fade(0, horizon, 0, r.bottom());
    fade.setColorAt(0, alpha(c, 0));
    // Lines are invisible at the horizon, reach a third of strength at 35% of the way down, and
    // reach full strength at the bottom.
    fade.setColorAt(0.35, alpha(c, strength / 3));
    fade.setColorAt(1, alpha(c, strength));
    p.setPen(QPen(QBrush(fade), 1));
    const qreal depth = r.bottom() - horizon;
    // Draws 33 lines. Their tops are only 1.2 px apart at the horizon and their feet 34 px apart
    // just below the bottom edge, so they fan out from near vanishX. For example, i = 2 runs from
    // vanishX + 2.4 to vanishX + 68.
    for (int i = -16; i <= 16; ++i) {
        const QPointF bottom(vanishX + i * 34.0, r.bottom() + 2);
        p.drawLine(QPointF(vanishX + i * 1.2, horizon), bottom);
    }
    for (int k = 1; k <= 7; ++k) {
        const qreal t = k / 7.0;
        // Squaring t bunches the cross lines toward the horizon for perspective. k = 1 sits
        // depth/49 below it and k = 7 lands on the bottom edge.
        const qreal y = horizon + depth * t * t;
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    p.restore();
    // The horizon line glows a little.
    QLinearGradient line(r.left(), 0, r.right(), 0);
    line.setColorAt(0, alpha(c, 0));
    // The horizon line peaks above the floor's strength; with strength 70 its centre alpha is 100.
    line.setColorAt(0.5, alpha(c, strength + 30));
    line.setColorAt(1, alpha(c, 0));
    p.setPen(QPen(QBrush(line), 1));
    // The half-pixel offset centres the 1 px pen on a pixel row, so the line stays sharp instead
    // of smearing over two rows.
    p.drawLine(QPointF(r.left(), horizon + 0.5), QPointF(r.right(), horizon + 0.5));
}

// Each seed gives the same rays every run. The number and order of generateDouble calls define the
// picture, so adding or moving a call changes every ray that follows for that seed.
void rays(QPainter &p, const QPointF &src, qreal length, qreal fromDeg, qreal toDeg, int count,
    const QColor &c, int strength, quint32 seed)
{
    QRandomGenerator rng(seed);
    p.save();
    // Plus composition adds the rays' light onto what is already there, so overlapping wedges
    // brighten instead of covering each other.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Spreads rays evenly from fromDeg to toDeg. A count of 1 takes the middle, which avoids
        // dividing by zero, and each angle is then jittered by up to ±2 degrees.
        const qreal t = count == 1 ? 0.5 : qreal(i) / (count - 1);
        const qreal angle = fromDeg + (toDeg - fromDeg) * t + (rng.generateDouble() - 0.5) * 4;
        // Each wedge is 1.5–6 degrees wide and reaches 65–100% of length.
        const qreal span = 1.5 + rng.generateDouble() * 4.5;
        const qreal len = length * (0.65 + rng.generateDouble() * 0.35);
        QPainterPath wedge(src);
        // Starts at src and arcs over span degrees, using Qt's counter-clockwise angles from three
        // o'clock. arcTo draws the line out to the arc's start and closeSubpath returns to src,
        // giving a thin pie slice.
        wedge.arcTo(QRectF(src.x() - len, src.y() - len, 2 * len, 2 * len), angle - span / 2, span);
        wedge.closeSubpath();
        QRadialGradient g(src, len);
        // Each ray's peak alpha is a random 50–100% of strength and fades to a quarter of that at
        // 60% of its length.
        const int a = int(strength * (0.5 + rng.generateDouble() * 0.5));
        g.setColorAt(0, alpha(c, a));
        g.setColorAt(0.6, alpha(c, a / 4));
        g.setColorAt(1, alpha(c, 0));
        p.setBrush(g);
        p.drawPath(wedge);
    }
    p.restore();
}

// The ellipse has the same radius as the gradient, so the whole gradient is shown and nothing past
// its rim is painted.
void glow(QPainter &p, const QPointF &at, qreal radius, const QColor &c, int strength)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    QRadialGradient g(at, radius);
    g.setColorAt(0, alpha(c, strength));
    g.setColorAt(0.4, alpha(c, strength / 3));
    g.setColorAt(1, alpha(c, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(at, radius, radius);
    p.restore();
}

// Callers pass seed + 1 so the dots do not reuse the sequence their scene's rays drew from.
void particles(QPainter &p, const QRectF &area, int count, quint32 seed, int maxAlpha = 170)
{
    QRandomGenerator rng(seed);
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const QPointF at(area.left() + rng.generateDouble() * area.width(),
            area.top() + rng.generateDouble() * area.height());
        // Multiplying two uniform values biases sizes toward the small end. Radii run from 0.45 to
        // 1.55 px.
        const qreal r = 0.45 + rng.generateDouble() * rng.generateDouble() * 1.1;
        // Alpha runs from 40 up to maxAlpha, and the colour is a random blend between sky and
        // mint.
        const int a = 40 + int(rng.generateDouble() * (maxAlpha - 40));
        p.setBrush(alpha(mix(kSky, kMint, rng.generateDouble()), a));
        p.drawEllipse(at, r, r);
    }
    p.restore();
}

// A four-pointed spark.
void spark(QPainter &p, const QPointF &at, qreal size, const QColor &c)
{
    // Each quadratic curve runs between two tips at distance size and bends through a control
    // point only w from the centre, which pinches the sides inward. For example, size 4.5 puts the
    // tips 4.5 px out and the controls at 0.81 px.
    QPainterPath s;
    const qreal w = size * 0.18;
    s.moveTo(at.x(), at.y() - size);
    s.quadTo(at.x() + w, at.y() - w, at.x() + size, at.y());
    s.quadTo(at.x() + w, at.y() + w, at.x(), at.y() + size);
    s.quadTo(at.x() - w, at.y() + w, at.x() - size, at.y());
    s.quadTo(at.x() - w, at.y() - w, at.x(), at.y() - size);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(s);
    p.restore();
}

// Holds two gradient stops for each visible face. Edge is the outline colour, and its own alpha
// also sets how strong the outer silhouette is.
struct CubeLook {
    QColor top1, top2; // top face, far corner to near corner
    QColor left1, left2; // left face, top to bottom
    QColor right1, right2; // right face, top to bottom
    QColor edge;
};

// Fields in declaration order: top1, top2, left1, left2, right1, right2, edge. Only edge carries
// its own alpha (150 here, 110 for the neutral look).
const CubeLook kBrandCube { QColor(0xc4, 0xe2, 0xff), kSky, QColor(0x3d, 0x93, 0xf5),
    QColor(0x0b, 0x4a, 0x9c), QColor(0x2d, 0xe6, 0xbf), QColor(0x01, 0x7a, 0x62),
    QColor(255, 255, 255, 150) };
const CubeLook kNeutralCube { QColor(0xe6, 0xea, 0xef), QColor(0xa9, 0xb3, 0xbf), QColor(0x8a, 0x96, 0xa6),
    QColor(0x45, 0x4d, 0x58), QColor(0x6b, 0x76, 0x84), QColor(0x33, 0x39, 0x42),
    QColor(255, 255, 255, 110) };

// Isometric cube standing on its near vertical edge; `c` is the near top corner, `s` the edge.
void cube(QPainter &p, const QPointF &c, qreal s, const CubeLook &look, qreal opacity = 1.0)
{
    // Uses the isometric projection: cos 30° ≈ 0.866 across and sin 30° = 0.5 down. With s = 40,
    // dx is 34.64 and dy is 20. The six corners around c form the outer hexagon, and c is the
    // meeting point of the three faces.
    const qreal dx = s * 0.866, dy = s * 0.5;
    const QPointF top(c.x(), c.y() - s), left(c.x() - dx, c.y() - dy), right(c.x() + dx, c.y() - dy);
    const QPointF bottom(c.x(), c.y() + s), bl(c.x() - dx, c.y() + dy), br(c.x() + dx, c.y() + dy);
    p.save();
    // The opacity scales the faces and the outlines alike, which the drifting fragments rely on to
    // fade out.
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);

    // The top face shades from its far corner (top) to the near corner c.
    QLinearGradient gt(top, c);
    gt.setColorAt(0, look.top1);
    gt.setColorAt(1, look.top2);
    p.setBrush(gt);
    p.drawPolygon(QPolygonF({ top, right, c, left }));

    QLinearGradient gl(left, bottom);
    gl.setColorAt(0, look.left1);
    gl.setColorAt(1, look.left2);
    p.setBrush(gl);
    p.drawPolygon(QPolygonF({ left, c, bottom, bl }));

    QLinearGradient gr(c, br);
    gr.setColorAt(0, look.right1);
    gr.setColorAt(1, look.right2);
    p.setBrush(gr);
    p.drawPolygon(QPolygonF({ c, right, br, bottom }));

    // The pen width is s/30 clamped to 0.6–1.2. For example, s = 30 gives 1.0 and s = 6 gives 0.6,
    // so tiny cubes do not turn into outline.
    const qreal pw = qBound(0.6, s / 30.0, 1.2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(look.edge, pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The three inner edges meeting at c use the full edge colour. The outer hexagon below is
    // drawn at half that alpha.
    p.drawPolyline(QPolygonF({ left, c, right }));
    p.drawLine(c, bottom);
    p.setPen(QPen(alpha(look.edge, look.edge.alpha() / 2), pw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(QPolygonF({ top, right, br, bottom, bl, left }));
    p.restore();
}

// Orbit of a render job around the cube.
void orbit(QPainter &p, const QPointF &centre, qreal rx, qreal ry, qreal tiltDeg, const QColor &c, bool front)
{
    // Translating before rotating tilts the ellipse about its own centre. The gradient then runs
    // along the tilted axis, so the arc is brightest in its middle and fades toward both ends.
    p.save();
    p.translate(centre);
    p.rotate(tiltDeg);
    QLinearGradient g(-rx, 0, rx, 0);
    g.setColorAt(0, alpha(c, 10));
    g.setColorAt(0.5, alpha(c, front ? 200 : 70));
    g.setColorAt(1, alpha(c, 10));
    p.setPen(QPen(QBrush(g), front ? 1.3 : 0.9));
    p.setBrush(Qt::NoBrush);
    const QRectF box(-rx, -ry, 2 * rx, 2 * ry);
    // Qt angles: 0 at three o'clock, counter-clockwise, in 1/16 degree.
    if (front)
        p.drawArc(box, 180 * 16, 180 * 16);
    else
        p.drawArc(box, 0, 180 * 16);
    p.restore();
}

QPainterPath cloudPath(const QPointF &base, qreal scale)
{
    // Winding fill together with simplified() merges the overlapping puffs and the base bar into
    // one outline, so the stroke shows no seams inside the cloud.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    struct Puff {
        qreal x, y, r;
    };
    // Puff positions and radii are in unscaled units relative to base. The rounded bar below them
    // gives the cloud a flat bottom from −52 to +56 units.
    const Puff puffs[] = { { -34, -6, 15 }, { -14, -18, 21 }, { 12, -22, 25 }, { 36, -10, 17 },
        { 50, -2, 10 }, { -48, 0, 9 } };
    for (const Puff &puff : puffs)
        path.addEllipse(
            QPointF(base.x() + puff.x * scale, base.y() + puff.y * scale), puff.r * scale, puff.r * scale);
    path.addRoundedRect(
        QRectF(base.x() - 52 * scale, base.y() - 10 * scale, 108 * scale, 18 * scale), 9 * scale, 9 * scale);
    return path.simplified();
}

// opacity is a 0–255 alpha. The bottom colour gets three quarters of it and the white outline a
// third, so the cloud's lower edge reads softer.
void cloud(QPainter &p, const QPointF &base, qreal scale, const QColor &hi, const QColor &lo, int opacity)
{
    const QPainterPath path = cloudPath(base, scale);
    const QRectF b = path.boundingRect();
    QLinearGradient g(b.topLeft(), b.bottomLeft());
    g.setColorAt(0, alpha(hi, opacity));
    g.setColorAt(1, alpha(lo, opacity * 3 / 4));
    p.save();
    p.setPen(QPen(alpha(QColor(255, 255, 255), opacity / 3), 0.8));
    p.setBrush(g);
    p.drawPath(path);
    p.restore();
}

// Turning the text into a path lets it be filled with a gradient, which drawText cannot do.
// Hinting is turned off so glyph outlines are not snapped to the pixel grid.
void gradientText(QPainter &p, const QString &text, const QPointF &baseline, int pixelSize, int weight,
    qreal spacing, const QColor &from, const QColor &to)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath path;
    path.addText(baseline, f, text);
    const QRectF b = path.boundingRect();
    // The gradient runs diagonally across the text's own bounds, so it spans the word whatever its
    // length.
    QLinearGradient g(b.topLeft(), b.bottomRight());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(path);
    p.restore();
}

// Draws through drawText with the pen colour, so no gradient is possible. The baseline point is
// where the text sits, not its top-left corner.
void plainText(
    QPainter &p, const QString &text, const QPointF &baseline, int pixelSize, qreal spacing, const QColor &c)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    p.save();
    p.setFont(f);
    p.setPen(c);
    p.drawText(baseline, text);
    p.restore();
}

// ---- the pictures ---------------------------------------------------------------------------

QImage logo()
{
    // The inset of 0.5 keeps the antialiased edge of the rounded square inside the 16 px canvas.
    // The white line is a three-point chevron down to (8, 11.6) and back up.
    QImage img = canvas(16, 16);
    QPainter p(&img);
    begin(p);
    QLinearGradient g(0, 0, 16, 16);
    g.setColorAt(0, kAccent);
    g.setColorAt(1, kMint);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
    // The "V": a chevron with a small render spark on the left arm.
    p.setPen(QPen(Qt::white, 2.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({ QPointF(4.2, 4.6), QPointF(8.0, 11.6), QPointF(11.8, 4.6) }));
    return img;
}

// Whole-pixel rectangle: a single full-width row at y = 5, drawn without antialiasing so it stays
// crisp.
QImage minGlyph()
{
    QImage img = canvas(10, 10);
    QPainter p(&img);
    p.fillRect(QRect(0, 5, 10, 1), kGlyph);
    return img;
}

// Flat caps end the two diagonals exactly at the 0.5 / 9.5 points instead of running past the
// canvas.
QImage closeGlyph()
{
    QImage img = canvas(10, 10);
    QPainter p(&img);
    begin(p);
    p.setPen(QPen(kGlyph, 1.25, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(0.5, 0.5), QPointF(9.5, 9.5));
    p.drawLine(QPointF(9.5, 0.5), QPointF(0.5, 9.5));
    return img;
}

// down draws the point at the bottom; otherwise the same shape is mirrored to point up.
QImage chevron(bool down)
{
    QImage img = canvas(10, 6);
    QPainter p(&img);
    begin(p);
    p.setPen(QPen(kGlyph, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (down)
        p.drawPolyline(QPolygonF({ QPointF(1, 1.2), QPointF(5, 4.9), QPointF(9, 1.2) }));
    else
        p.drawPolyline(QPolygonF({ QPointF(1, 4.8), QPointF(5, 1.1), QPointF(9, 4.8) }));
    return img;
}

// The brand scene: a cube lit from behind above a render-farm floor.
void brandScene(QPainter &p, const QRectF &r, const QPointF &cubeAt, qreal size, quint32 seed)
{
    // Paints back to front: glow backdrop, floor, rays, glow, the back half of the orbit, shadow,
    // cube, the front half of the orbit, and sparks. Reordering these changes what covers what.
    backdrop(p, r, cubeAt, kAccent, r.width() * 0.55);
    grid(p, r, r.height() * 0.70, cubeAt.x(), kSky, 70);
    rays(p, QPointF(cubeAt.x(), cubeAt.y() - size * 0.3), r.width() * 0.42, 15, 165, 13, kSky, 46, seed);
    glow(p, QPointF(cubeAt.x(), cubeAt.y()), size * 2.2, kSky, 70);
    orbit(p, QPointF(cubeAt.x(), cubeAt.y() + size * 0.15), size * 1.7, size * 0.5, -12, kMint, false);
    // Shadow on the floor.
    QRadialGradient shadow(QPointF(cubeAt.x(), r.height() * 0.78), size * 1.3);
    shadow.setColorAt(0, QColor(0, 0, 0, 110));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.save();
    // Translating to the floor line, scaling and translating back squashes the shadow about that
    // line, so its centre stays where it was placed.
    p.translate(0, r.height() * 0.78);
    p.scale(1, 0.28);
    p.translate(0, -r.height() * 0.78);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QPointF(cubeAt.x(), r.height() * 0.78), size * 1.3, size * 1.3);
    p.restore();
    cube(p, cubeAt, size, kBrandCube);
    orbit(p, QPointF(cubeAt.x(), cubeAt.y() + size * 0.15), size * 1.7, size * 0.5, -12, kMint, true);
    // Both sparks sit at offsets scaled by size, so they stay in place around the cube when the
    // picture is resized.
    spark(p, QPointF(cubeAt.x() + size * 1.45, cubeAt.y() - size * 0.55), 4.5, alpha(Qt::white, 230));
    spark(p, QPointF(cubeAt.x() - size * 1.25, cubeAt.y() - size * 1.05), 3, alpha(kSky, 220));
}

// Lays out a name at 30 px, a 48 × 2 px bar 8 px below the baseline and a 9 px letter-spaced
// tagline 25 px below it, all from x.
void brandTitle(QPainter &p, qreal x, qreal baseline, const QString &name, const QString &tagline)
{
    gradientText(p, name, QPointF(x, baseline), 30, QFont::DemiBold, 0.5, QColor(255, 255, 255), kSky);
    QLinearGradient bar(x, 0, x + 48, 0);
    bar.setColorAt(0, kSky);
    bar.setColorAt(1, kMint);
    p.fillRect(QRectF(x + 1, baseline + 8, 48, 2), bar);
    plainText(p, tagline, QPointF(x + 1, baseline + 25), 9, 1.6, QColor(0xa8, 0xb6, 0xc6));
}

// At 308 × 154 the cube stands at (83.16, 77) with size 33.88 and the title starts at x = 154. The
// dots are kept to the area above the floor, y = 8 to about 100.
QImage background(const QSize &size, quint32 seed)
{
    QImage img = canvas(size.width(), size.height());
    QPainter p(&img);
    begin(p);
    const QRectF r(QPointF(0, 0), size);
    brandScene(p, r, QPointF(r.width() * 0.27, r.height() * 0.50), r.height() * 0.22, seed);
    particles(p, r.adjusted(8, 8, -8, -r.height() * 0.35), 34, seed + 1);
    brandTitle(
        p, r.width() * 0.50, r.height() * 0.50, QStringLiteral("Vantrix"), QStringLiteral("CLOUD RENDERING"));
    fadeEdges(p, r, 22);
    return img;
}

// Partner edition: the same language of shapes, no name, neutral greys.
QImage neutralBackground(const QSize &size, quint32 seed, bool scattered)
{
    // Fixed pixel offsets place the side cubes, while cube sizes follow the height, so the layout
    // fits sizes close to 308 × 154.
    QImage img = canvas(size.width(), size.height());
    QPainter p(&img);
    begin(p);
    const QRectF r(QPointF(0, 0), size);
    const QPointF centre(r.width() * 0.5, r.height() * 0.50);
    backdrop(p, r, centre, QColor(0x7d, 0x96, 0xb4), r.width() * 0.5);
    grid(p, r, r.height() * 0.70, centre.x(), QColor(0xb8, 0xc4, 0xd2), 55);
    rays(p, QPointF(centre.x(), centre.y() - 10), r.width() * 0.45, 20, 160, 11, QColor(0xc8, 0xd4, 0xe2), 30,
        seed);
    glow(p, centre, 70, QColor(0xb0, 0xc4, 0xdc), 50);
    const qreal s = r.height() * 0.2;
    // In the scattered layout the cubes shrink and fade as they move up and right. In both layouts
    // the full-opacity centre cube is drawn after the left one so it covers it.
    if (scattered) {
        // Pieces drifting apart: the uninstaller's confirmation.
        cube(p, QPointF(centre.x() - 62, centre.y() + 8), s * 0.55, kNeutralCube, 0.55);
        cube(p, centre, s, kNeutralCube);
        cube(p, QPointF(centre.x() + 52, centre.y() - 18), s * 0.45, kNeutralCube, 0.6);
        cube(p, QPointF(centre.x() + 84, centre.y() - 34), s * 0.3, kNeutralCube, 0.35);
        cube(p, QPointF(centre.x() + 106, centre.y() - 44), s * 0.18, kNeutralCube, 0.18);
    } else {
        cube(p, QPointF(centre.x() - 64, centre.y() + 12), s * 0.5, kNeutralCube, 0.8);
        cube(p, centre, s, kNeutralCube);
        cube(p, QPointF(centre.x() + 62, centre.y() + 6), s * 0.6, kNeutralCube, 0.85);
    }
    particles(p, r.adjusted(8, 8, -8, -r.height() * 0.35), 22, seed + 1, 120);
    fadeEdges(p, r, 22);
    return img;
}

// The one channel with a picture of its own: a nimbus of clouds carrying the render cube.
QImage channelBackground(const QSize &size, quint32 seed, bool leaving)
{
    // The clouds sandwich the cube. The small cloud goes behind, and the large, more opaque cloud
    // in front hides the cube's lower part.
    QImage img = canvas(size.width(), size.height());
    QPainter p(&img);
    begin(p);
    const QRectF r(QPointF(0, 0), size);
    const QPointF at(r.width() * 0.28, r.height() * 0.56);
    backdrop(p, r, at, kViolet, r.width() * 0.55);
    rays(p, QPointF(at.x(), at.y() - 24), r.width() * 0.42, 20, 160, 12, kViolet, 40, seed);
    glow(p, QPointF(at.x(), at.y() - 18), 56, kViolet, 70);
    cloud(p, QPointF(at.x() - 40, at.y() + 6), 0.55, QColor(0xb9, 0xb2, 0xff), QColor(0x5d, 0x57, 0xb5), 130);
    cube(p, QPointF(at.x(), at.y() - 22), r.height() * 0.17, kBrandCube, leaving ? 0.7 : 1.0);
    cloud(p, QPointF(at.x() + 6, at.y() + 22), 0.85, QColor(0xf2, 0xf0, 0xff), QColor(0x9c, 0x92, 0xf0), 235);
    // Only the leaving variant dims the cube to 0.7 and adds a third, small cloud up and to the
    // right.
    if (leaving)
        cloud(p, QPointF(at.x() + 62, at.y() - 26), 0.35, QColor(0xdc, 0xd8, 0xff), QColor(0x8d, 0x84, 0xe0),
            120);
    particles(p, r.adjusted(8, 8, -8, -r.height() * 0.3), 30, seed + 1);
    // The title is laid out like brandTitle but with a smaller 23 px name and a violet-to-sky bar.
    const qreal x = r.width() * 0.51;
    gradientText(p, QStringLiteral("Nimbrosia"), QPointF(x, r.height() * 0.52), 23, QFont::DemiBold, 0.3,
        QColor(255, 255, 255), QColor(0xc9, 0xc1, 0xff));
    QLinearGradient bar(x, 0, x + 48, 0);
    bar.setColorAt(0, kViolet);
    bar.setColorAt(1, kSky);
    p.fillRect(QRectF(x + 1, r.height() * 0.52 + 8, 48, 2), bar);
    plainText(p, QStringLiteral("CLOUD RENDERING"), QPointF(x + 1, r.height() * 0.52 + 25), 9, 1.6,
        QColor(0xb4, 0xae, 0xd8));
    fadeEdges(p, r, 22);
    return img;
}

// Standard uninstaller confirmation: the cube coming apart, pieces drifting off.
QImage farewellBackground(const QSize &size, quint32 seed)
{
    // The fragments are placed from s, so the scene scales with the picture height. With s = 30.8
    // the first fragment sits 49.3 right and 27.7 up, at size 12.9 and opacity 0.8.
    QImage img = canvas(size.width(), size.height());
    QPainter p(&img);
    begin(p);
    const QRectF r(QPointF(0, 0), size);
    const QPointF at(r.width() * 0.25, r.height() * 0.52);
    const qreal s = r.height() * 0.2;
    backdrop(p, r, at, kAccent, r.width() * 0.55);
    grid(p, r, r.height() * 0.72, at.x(), kSky, 55);
    rays(p, QPointF(at.x(), at.y() - 6), r.width() * 0.4, 15, 165, 11, kSky, 36, seed);
    glow(p, at, s * 2.2, kSky, 60);
    cube(p, at, s, kBrandCube);
    // drift, scale and fade are parallel arrays; the loop's count of 4 has to match their length.
    const QPointF drift[]
        = { { s * 1.6, -s * 0.9 }, { s * 2.5, -s * 1.5 }, { s * 3.2, -s * 0.4 }, { s * 1.9, s * 0.5 } };
    const qreal scale[] = { 0.42, 0.28, 0.2, 0.24 };
    const qreal fade[] = { 0.8, 0.55, 0.35, 0.45 };
    for (int i = 0; i < 4; ++i)
        cube(p, at + drift[i], s * scale[i], kBrandCube, fade[i]);
    // The dots are kept in a band to the right of the cube, where the fragments drift.
    particles(p, QRectF(at.x() + s, r.top() + 10, s * 3, r.height() * 0.55), 24, seed + 1);
    brandTitle(
        p, r.width() * 0.52, r.height() * 0.50, QStringLiteral("Vantrix"), QStringLiteral("CLOUD RENDERING"));
    fadeEdges(p, r, 22);
    return img;
}

// Finish view of the uninstaller: done, with a light touch.
QImage finishPicture(const QSize &size, quint32 seed)
{
    // With a height of 138 the radius is 41.4. The rays cover the full 0–360° circle around the
    // centre.
    QImage img = canvas(size.width(), size.height());
    QPainter p(&img);
    begin(p);
    const QRectF r(QPointF(0, 0), size);
    const QPointF c(r.width() / 2, r.height() / 2);
    const qreal radius = r.height() * 0.3;
    backdrop(p, r, c, kMint, r.width() * 0.45);
    rays(p, c, r.width() * 0.45, 0, 360, 28, mix(kSky, kMint, 0.5), 30, seed);
    glow(p, c, radius * 2.0, kMint, 60);
    particles(p, r.adjusted(20, 10, -20, -10), 36, seed + 1, 150);

    // Offsetting the gradient centre up and to the left lights the disc from that corner.
    QRadialGradient disc(c - QPointF(radius * 0.3, radius * 0.4), radius * 1.3);
    disc.setColorAt(0, QColor(0x3a, 0x4a, 0x55));
    disc.setColorAt(1, QColor(0x22, 0x2a, 0x30));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(c, radius, radius);

    QLinearGradient ring(c.x() - radius, c.y() - radius, c.x() + radius, c.y() + radius);
    ring.setColorAt(0, kSky);
    ring.setColorAt(1, kMint);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(ring), 3.2));
    p.drawEllipse(c, radius, radius);
    // A faint thin ring 6 px outside the main ring gives it a halo.
    p.setPen(QPen(alpha(kSky, 70), 1));
    p.drawEllipse(c, radius + 6, radius + 6);

    p.setPen(QPen(QBrush(ring), 5.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The tick mark is designed on a 40-unit radius and scaled by u. With radius 41.4, u is 1.035.
    const qreal u = radius / 40.0;
    p.drawPolyline(QPolygonF(
        { c + QPointF(-17 * u, 1 * u), c + QPointF(-5 * u, 13 * u), c + QPointF(18 * u, -12 * u) }));

    spark(p, c + QPointF(radius * 1.55, -radius * 0.75), 5, alpha(Qt::white, 235));
    spark(p, c + QPointF(-radius * 1.6, -radius * 0.35), 3.5, alpha(kSky, 220));
    spark(p, c + QPointF(-radius * 1.2, radius * 0.95), 2.5, alpha(kMint, 200));
    spark(p, c + QPointF(radius * 1.25, radius * 0.9), 3, alpha(kMint, 200));
    fadeEdges(p, r, 22);
    return img;
}

// Rejects an image whose size differs from the table's entry, so a drawing that comes out at the
// wrong size fails instead of being written. A false return marks the whole run as failed.
bool save(const QImage &image, const QString &dir, const QString &name, const QSize &expected)
{
    if (image.size() != expected) {
        std::fprintf(stderr, "%s: drawn at the wrong size\n", qPrintable(name));
        return false;
    }
    const QString path = dir + QLatin1Char('/') + name;
    // Converts to straight (non-premultiplied) ARGB before writing, the form PNG stores.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(name), image.width(), image.height());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Defaults to the offscreen platform so the tool runs without a display, while a platform the
    // caller sets is kept. QGuiApplication has to exist before fonts and text paths can be used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        std::printf("usage: vx_artwork <output folder>\n\nDraws the programs' pictures into the folder.\n");
        return 0;
    }
    // Any other leading dash is refused before the argument count is checked, so "-x dir" reports
    // an unknown option.
    if (first.startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "vx_artwork: unknown option \"%s\" (see vx_artwork --help)\n", argv[1]);
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "vx_artwork: one output folder is needed (see vx_artwork --help)\n");
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // The background size is shared by six entries. Each entry's lambda captures it by value, and
    // the same value is checked by save.
    const QSize bg(308, 154), finish(306, 138);
    struct Item {
        const char *name;
        QSize size;
        std::function<QImage()> draw;
    };
    // Each file name is paired with its expected size and a fixed seed, which keeps the output
    // identical across runs.
    const Item items[] = {
        { "logo.png", { 16, 16 }, logo },
        { "min.png", { 10, 10 }, minGlyph },
        { "close.png", { 10, 10 }, closeGlyph },
        { "down.png", { 10, 6 }, [] { return chevron(true); } },
        { "up.png", { 10, 6 }, [] { return chevron(false); } },
        { "bg.png", bg, [bg] { return background(bg, 11); } },
        { "bg_third.png", bg, [bg] { return neutralBackground(bg, 23, false); } },
        { "bg_Nimbrosia.png", bg, [bg] { return channelBackground(bg, 37, false); } },
        { "bg1.png", bg, [bg] { return farewellBackground(bg, 41); } },
        { "bg1_third.png", bg, [bg] { return neutralBackground(bg, 53, true); } },
        { "bg1_Nimbrosia.png", bg, [bg] { return channelBackground(bg, 67, true); } },
        { "bg2.png", finish, [finish] { return finishPicture(finish, 71); } },
    };
    bool ok = true;
    for (const Item &item : items)
        ok = save(item.draw(), out, QString::fromLatin1(item.name), item.size) && ok;
    return ok ? 0 : 1;
}
