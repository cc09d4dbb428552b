#pragma once
// Plain geometry values shared by drawing and the view layer: points, sizes, rectangles,
// edge insets, rounded-corner masks and 2-D affine transforms, all in points (doubles).
// Rectangles follow the usual screen convention: y grows downwards, minY is the top edge.
// Every operation returns a new value; nothing here owns anything or keeps state.

#include <algorithm>
#include <cmath>

namespace pf {

struct Point {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    // A size with a non-positive side holds no area.
    constexpr bool isEmpty() const { return width <= 0 || height <= 0; }
    constexpr Size scaledBy(double factor) const { return {width * factor, height * factor}; }

    friend constexpr bool operator==(const Size&, const Size&) = default;
};

// Insets grow inwards when positive (content area = rect less the insets).
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double width, double height)
        : origin{x, y}, size{width, height} {}

    // Edges are those of the standardized rectangle, so a negative width or height works.
    constexpr double minX() const { return std::min(origin.x, origin.x + size.width); }
    constexpr double maxX() const { return std::max(origin.x, origin.x + size.width); }
    constexpr double midX() const { return origin.x + size.width / 2; }
    constexpr double minY() const { return std::min(origin.y, origin.y + size.height); }
    constexpr double maxY() const { return std::max(origin.y, origin.y + size.height); }
    constexpr double midY() const { return origin.y + size.height / 2; }
    constexpr double width() const { return maxX() - minX(); }
    constexpr double height() const { return maxY() - minY(); }
    constexpr Point center() const { return {midX(), midY()}; }

    constexpr bool isEmpty() const { return size.width == 0 || size.height == 0; }
    // Same area with a non-negative width and height.
    constexpr Rect standardized() const { return {minX(), minY(), width(), height()}; }

    // Half-open: the minimum edges belong to the rectangle, the maximum edges do not.
    constexpr bool contains(Point p) const {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    constexpr bool contains(const Rect& r) const {
        return !isEmpty() && !r.isEmpty() && r.minX() >= minX() && r.maxX() <= maxX() &&
               r.minY() >= minY() && r.maxY() <= maxY();
    }
    // True when the two share some area (touching edges do not count).
    constexpr bool intersects(const Rect& r) const { return !intersection(r).isEmpty(); }
    // The shared area; an empty rectangle at the origin when there is none.
    constexpr Rect intersection(const Rect& r) const {
        const double x0 = std::max(minX(), r.minX());
        const double y0 = std::max(minY(), r.minY());
        const double x1 = std::min(maxX(), r.maxX());
        const double y1 = std::min(maxY(), r.maxY());
        if (isEmpty() || r.isEmpty() || x1 <= x0 || y1 <= y0) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // The smallest rectangle holding both; an empty operand is ignored.
    constexpr Rect unionWith(const Rect& r) const {
        if (isEmpty()) return r.standardized();
        if (r.isEmpty()) return standardized();
        const double x0 = std::min(minX(), r.minX());
        const double y0 = std::min(minY(), r.minY());
        return {x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0};
    }

    // Shrinks by dx on the left and right and dy on top and bottom (grows when negative);
    // a side that would turn negative becomes an empty rectangle at the origin.
    constexpr Rect insetBy(double dx, double dy) const {
        const Rect s = standardized();
        const Rect r{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
        return (r.size.width < 0 || r.size.height < 0) ? Rect{} : r;
    }
    constexpr Rect inset(const EdgeInsets& in) const {
        return {origin.x + in.left, origin.y + in.top, size.width - in.left - in.right,
                size.height - in.top - in.bottom};
    }
    constexpr Rect offsetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }
    // The smallest rectangle on whole numbers holding this one.
    Rect integral() const {
        const double x0 = std::floor(minX());
        const double y0 = std::floor(minY());
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// Which corners of a rectangle are rounded; values combine as bit flags.
enum class RectCorner : unsigned {
    None = 0,
    TopLeft = 1u << 0,
    TopRight = 1u << 1,
    BottomLeft = 1u << 2,
    BottomRight = 1u << 3,
    AllCorners = 0xFu,
};

constexpr RectCorner operator|(RectCorner a, RectCorner b) {
    return static_cast<RectCorner>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasCorner(RectCorner mask, RectCorner corner) {
    return (static_cast<unsigned>(mask) & static_cast<unsigned>(corner)) != 0;
}

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr AffineTransform makeTranslation(double dx, double dy) {
        return {1, 0, 0, 1, dx, dy};
    }

    constexpr bool isIdentity() const { return *this == AffineTransform{}; }
    // `this` applied first, then `next`.
    constexpr AffineTransform concat(const AffineTransform& next) const {
        return {a * next.a + b * next.c,           a * next.b + b * next.d,
                c * next.a + d * next.c,           c * next.b + d * next.d,
                tx * next.a + ty * next.c + next.tx, tx * next.b + ty * next.d + next.ty};
    }
    // Scaling or translating in the transform's own space, before what it already does.
    constexpr AffineTransform scaled(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
    constexpr AffineTransform translated(double dx, double dy) const {
        return makeTranslation(dx, dy).concat(*this);
    }

    constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    constexpr Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // The bounding box of the transformed corners.
    constexpr Rect apply(const Rect& r) const {
        const Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                            apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
        double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const Point& q : p) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    friend constexpr bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace pf
