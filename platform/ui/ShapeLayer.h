#pragma once
// A recorded drawing layer: where it sits in its superlayer, how opaque it is, the path it
// strokes and fills (kept as the parameters it was made from) and its sublayers. Nothing
// renders it; tests and inspection read it, as they read a view's Layer values. A layer
// owns its sublayers; the superlayer is weak. Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/values/Color.h"
#include "platform/values/Geometry.h"

namespace pf {

struct ShapePath {
    enum class Kind { None, RoundedRect, Oval, Polyline };
    Kind kind = Kind::None;
    Rect rect;                  // RoundedRect, Oval
    double cornerRadius = 0;    // RoundedRect
    std::vector<Point> points;  // Polyline, in order

    static ShapePath roundedRect(Rect rect, double cornerRadius) { return {Kind::RoundedRect, rect, cornerRadius, {}}; }
    static ShapePath oval(Rect rect) { return {Kind::Oval, rect, 0, {}}; }
    static ShapePath polyline(std::vector<Point> points) { return {Kind::Polyline, {}, 0, std::move(points)}; }
    bool isEmpty() const { return kind == Kind::None; }
};

class ShapeLayer : public std::enable_shared_from_this<ShapeLayer> {
public:
    virtual ~ShapeLayer() = default;

    Point position() const { return position_; }
    void setPosition(Point position) { position_ = position; }
    double opacity() const { return opacity_; }
    void setOpacity(double opacity) { opacity_ = opacity; }
    const ShapePath& path() const { return path_; }
    void setPath(ShapePath path) { path_ = std::move(path); }
    Color strokeColor() const { return strokeColor_; }
    void setStrokeColor(Color color) { strokeColor_ = color; }
    Color fillColor() const { return fillColor_; }
    void setFillColor(Color color) { fillColor_ = color; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }

    void addSublayer(const std::shared_ptr<ShapeLayer>& layer);
    void removeFromSuperlayer();
    const std::vector<std::shared_ptr<ShapeLayer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<ShapeLayer> superlayer() const { return superlayer_.lock(); }

private:
    Point position_;
    double opacity_ = 1;
    ShapePath path_;
    Color strokeColor_ = Color::black();
    Color fillColor_ = Color::black();
    double lineWidth_ = 1;
    std::vector<std::shared_ptr<ShapeLayer>> sublayers_;
    std::weak_ptr<ShapeLayer> superlayer_;
};

} // namespace pf
