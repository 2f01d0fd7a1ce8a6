#include "Unit1.h"
#include "runtime/run.h"
#include "runtime/text_in.h"

namespace {

// Held from their creation to the end of the run; nothing destroys them.
GrObject* object;
Rectangle* rectangle;
Circle* circle;

void Demonstrate() {
  object = new GrObject(1, 1);
  rectangle = new Rectangle(10, 10, 10, 10);
  circle = new Circle(20, 20, 10);

  object->Show();
  object->MoveTo(11, 11);
  object->Hide();
  runtime::WaitForEnter();

  rectangle->Show();
  rectangle->MoveTo(2, 2);
  rectangle->Hide();
  runtime::WaitForEnter();

  circle->Show();
  circle->MoveTo(10, 10);
  circle->Hide();
  runtime::WaitForEnter();

  runtime::WaitForEnter();
}

}  // namespace

int main() { return runtime::Run(Demonstrate); }
