#include "Unit1.h"
#include "runtime/run.h"
#include "runtime/text_in.h"

namespace {

// Held from their creation to the end of the run; nothing destroys them.
GrObject* object;
Rectangle* rectangle;
Circle* circle;

// Waits for Enter; the line typed is discarded. Always inlined, so that each pause ends its
// statement from its own place in the script (see OBJECTS2D_STATEMENT_END).
[[gnu::always_inline]] inline void Pause() { runtime::Input().SkipLine(); }

void Demonstrate() {
  object = new GrObject(1, 1);
  rectangle = new Rectangle(10, 10, 10, 10);
  circle = new Circle(20, 20, 10);

  object->Show();
  object->MoveTo(11, 11);
  object->Hide();
  Pause();

  rectangle->Show();
  rectangle->MoveTo(2, 2);
  rectangle->Hide();
  Pause();

  circle->Show();
  circle->MoveTo(10, 10);
  circle->Hide();
  Pause();

  Pause();
}

}  // namespace

int main() { return runtime::Run(Demonstrate); }
