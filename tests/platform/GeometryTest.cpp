/*
 * Checks the arithmetic of rectangles, sizes, affine transforms and corner masks against results
 * worked out by hand. Shapes with many variants run through a table of cases in a loop, the rest
 * through single expectations. The tests share no state, so each can run alone. Equality is
 * whatever the types' own operator== says, so a change to that operator changes what these tests
 * prove.
 */
#include <gtest/gtest.h>

#include "platform/values/Geometry.h"

namespace pf {
namespace {

TEST(GeometryTest, RectEdgesFollowTheStandardizedRectangle) {
    struct Case {
        Rect rect;
        // Edges after the sides are made positive: for {10, 20, -4, -6}, x runs from 10 - 4 = 6 to
        // 10 with its middle at 8, and y from 14 to 20 with its middle at 17.
        double minX, midX, maxX, minY, midY, maxY;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, 10, 25, 40, 20, 40, 60},
        {{10, 20, -4, -6}, 6, 8, 10, 14, 17, 20},  // negative sides grow left and up
        {{0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.origin.x << "," << c.rect.size.width);
        EXPECT_EQ(c.rect.minX(), c.minX);
        EXPECT_EQ(c.rect.midX(), c.midX);
        EXPECT_EQ(c.rect.maxX(), c.maxX);
        EXPECT_EQ(c.rect.minY(), c.minY);
        EXPECT_EQ(c.rect.midY(), c.midY);
        EXPECT_EQ(c.rect.maxY(), c.maxY);
        EXPECT_EQ(c.rect.center(), (Point{c.midX, c.midY}));
        // The sides are rebuilt from the edges, so the negative case must give origin (6, 14) and
        // size 4 by 6.
        EXPECT_EQ(c.rect.standardized(), Rect(c.minX, c.minY, c.maxX - c.minX, c.maxY - c.minY));
    }
}

TEST(GeometryTest, ContainsIsHalfOpen) {
    const Rect r(0, 0, 10, 5);
    struct Case {
        Point p;
        bool inside;
    };
    const Case cases[] = {{{0, 0}, true},   {{9.99, 4.99}, true}, {{10, 2}, false},
                          {{5, 5}, false},  {{-0.01, 2}, false},  {{5, 2.5}, true}};
    for (const auto& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    // With no width, 3 <= x < 3 has no solution, so not even the origin is inside.
    EXPECT_FALSE(Rect(3, 3, 0, 0).contains(Point{3, 3}));

    // For a rectangle the far edges may coincide, though a point on them is outside.
    EXPECT_TRUE(r.contains(Rect(0, 0, 10, 5)));
    EXPECT_TRUE(r.contains(Rect(2, 1, 3, 3)));
    // 8 + 3 = 11 passes the right edge at 10.
    EXPECT_FALSE(r.contains(Rect(8, 1, 3, 3)));
    EXPECT_FALSE(r.contains(Rect(2, 1, 0, 0)));
}

TEST(GeometryTest, IntersectionAndUnion) {
    struct Case {
        Rect a, b;
        bool intersects;
        Rect intersection, unionRect;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, true, {5, 5, 5, 5}, {0, 0, 15, 15}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false, {}, {0, 0, 15, 10}},  // touching edges share no area
        {{0, 0, 2, 2}, {5, 5, 1, 1}, false, {}, {0, 0, 6, 6}},
        {{2, 2, 4, 4}, {3, 3, 1, 1}, true, {3, 3, 1, 1}, {2, 2, 4, 4}},
        {{2, 2, 4, 4}, {0, 0, 0, 0}, false, {}, {2, 2, 4, 4}},  // an empty rect adds nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
        // Swapped operands must give the same result.
        EXPECT_EQ(c.b.intersects(c.a), c.intersects);
        EXPECT_EQ(c.a.intersection(c.b), c.intersection);
        EXPECT_EQ(c.a.unionWith(c.b), c.unionRect);
        EXPECT_EQ(c.b.unionWith(c.a), c.unionRect);
    }
}

TEST(GeometryTest, InsetOffsetAndIntegral) {
    const Rect r(10, 20, 30, 40);
    EXPECT_EQ(r.insetBy(5, 10), Rect(15, 30, 20, 20));
    EXPECT_EQ(r.insetBy(-1, -2), Rect(9, 18, 32, 44));
    EXPECT_EQ(r.insetBy(16, 0), Rect());  // would turn the width negative
    // Sides of exactly zero keep their place at (25, 40); the empty Rect() comes only below zero,
    // as with 30 - 2 * 16 = -2.
    EXPECT_EQ(r.insetBy(15, 20), Rect(25, 40, 0, 0));
    // The insets read top, left, bottom, right: x 10 + 2, y 20 + 1, width 30 - 2 - 4, height 40 -
    // 1 - 3.
    EXPECT_EQ(r.inset(EdgeInsets{1, 2, 3, 4}), Rect(12, 21, 24, 36));
    EXPECT_EQ(r.inset(EdgeInsets{-12, 0, 0, 0}), Rect(10, 8, 30, 52));  // negative insets grow
    EXPECT_EQ(r.offsetBy(-10, 5), Rect(0, 25, 30, 40));
    // Edges round outward: x 0.5 to 2.6 becomes 0 to 3, y 1.2 to 1.5 becomes 1 to 2.
    EXPECT_EQ(Rect(0.5, 1.2, 2.1, 0.3).integral(), Rect(0, 1, 3, 1));
    EXPECT_EQ(Rect(-0.5, -1.5, 1, 1).integral(), Rect(-1, -2, 2, 2));
}

TEST(GeometryTest, SizeEmptinessAndScaling) {
    EXPECT_TRUE((Size{0, 5}).isEmpty());
    EXPECT_TRUE((Size{5, -1}).isEmpty());
    EXPECT_FALSE((Size{0.5, 1}).isEmpty());
    EXPECT_EQ((Size{27, 33}).scaledBy(2), (Size{54, 66}));
}

TEST(GeometryTest, AffineTransformsComposeInOrder) {
    // The left operand acts first: (1, 1) scales to (2, 3), then moves to (12, 23).
    const auto scaleThenMove = AffineTransform::makeScale(2, 3).concat(AffineTransform::makeTranslation(10, 20));
    EXPECT_EQ(scaleThenMove.apply(Point{1, 1}), (Point{12, 23}));
    const auto moveThenScale = AffineTransform::makeTranslation(10, 20).concat(AffineTransform::makeScale(2, 3));
    EXPECT_EQ(moveThenScale.apply(Point{1, 1}), (Point{22, 63}));
    // translated()/scaled() act in the transform's own space, before what it already does.
    EXPECT_EQ(AffineTransform::makeScale(2, 3).translated(10, 20), moveThenScale);
    EXPECT_EQ(AffineTransform::makeTranslation(10, 20).scaled(2, 3), scaleThenMove);

    EXPECT_EQ(AffineTransform::makeScale(2, 2).apply(Size{3, 4}), (Size{6, 8}));
    // A mirroring scale still yields a rectangle with positive sides.
    EXPECT_EQ(AffineTransform::makeScale(-1, 2).apply(Rect(1, 1, 2, 3)), Rect(-3, 2, 2, 6));
    EXPECT_TRUE(AffineTransform::identity().isIdentity());
    EXPECT_FALSE(scaleThenMove.isIdentity());
}

TEST(GeometryTest, CornerMasksCombine) {
    const RectCorner top = RectCorner::TopLeft | RectCorner::TopRight;
    EXPECT_TRUE(hasCorner(top, RectCorner::TopRight));
    EXPECT_FALSE(hasCorner(top, RectCorner::BottomLeft));
    // Holds only if AllCorners is these four bits and no other.
    EXPECT_EQ(top | RectCorner::BottomLeft | RectCorner::BottomRight, RectCorner::AllCorners);
    EXPECT_FALSE(hasCorner(RectCorner::None, RectCorner::TopLeft));
}

} // namespace
} // namespace pf
