/*
 * Reports what an object does as text on the runtime's output; hiding prints a prefix and then
 * reuses Show for the position.
 */
#include "Unit1.h"

#include "runtime/text_out.h"

GrObject::GrObject(std::int32_t x, std::int32_t y) noexcept : X(x), Y(y) {}

void GrObject::Show() {
  runtime::TextOut& out = runtime::Output();
  out.Write("2D objekt na souradnicich [");
  out.Write(X);
  out.Write(", ");
  out.Write(Y);
  out.Write("].");
  out.EndLine();
}

void GrObject::Hide() {
  runtime::TextOut& out = runtime::Output();
  out.Write("Skryvam ");
  // Ends this statement without a line end, so Show's text continues the same line.
  out.Flush();
  Show();
}

void GrObject::MoveTo(std::int32_t new_x, std::int32_t new_y) {
  // Must precede the assignments, because Hide prints X and Y.
  Hide();
  X = new_x;
  Y = new_y;
  Show();
}

Rectangle::Rectangle(std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) noexcept
    : GrObject(x, y), Width(width), Height(height) {}

Circle::Circle(std::int32_t x, std::int32_t y, std::int32_t radius) noexcept
    : GrObject(x, y), Radius(radius) {}
