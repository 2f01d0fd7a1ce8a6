#pragma once

#include <cstdint>

#include "runtime/object.h"

// A 2D object at an integer position that shows, hides and moves itself by reporting each step
// as a line on standard output.
class GrObject : public runtime::Object {
 public:
  GrObject(std::int32_t x, std::int32_t y) noexcept;

  void Show();
  void Hide();
  void MoveTo(std::int32_t new_x, std::int32_t new_y);

  std::int32_t X;
  std::int32_t Y;
};

class Rectangle : public GrObject {
 public:
  Rectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) noexcept;

  std::int32_t Width;
  std::int32_t Height;
};

class Circle : public GrObject {
 public:
  Circle(std::int32_t x, std::int32_t y, std::int32_t radius) noexcept;

  std::int32_t Radius;
};
