#pragma once

// The address of a failing statement
//
// The failure report names the failing statement by its code address: the return address of
// the call that ends it (TextOut::EndLine, Flush or Close, TextIn::SkipLine, and the allocation
// in Object::operator new), which lies in the code that made the statement, just after the call.
// That call is marked OBJECTS2D_STATEMENT_END and takes the address with
// OBJECTS2D_STATEMENT_ADDRESS, the one place that does, and hands it to the check. The address is
// the statement's, and one for each statement whatever made it fail, only while:
// - the statement end stays a call of its own (OBJECTS2D_STATEMENT_END is noinline): inlined, it
//   would take the return address of the code that made the statement;
// - no call becomes a jump (-fno-optimize-sibling-calls, on the build's objects2d_statements
//   target): Show ends in its EndLine, which as a jump would return straight to Show's caller,
//   and so name Show's caller;
// - no block with a statement end is copied (-freorder-blocks-algorithm=simple, for GCC, on the
//   same target): most statement ends follow the branch of TextOut::Write's inline path, and GCC
//   would otherwise copy the short block of the call and the return into both arms, which gives
//   the statement two addresses, one for a write that went into the buffer and one for a write
//   that opened the stream or met a failure;
// - no function that makes a statement is copied into its callers (-fno-inline-functions, and
//   -fno-inline-small-functions for GCC, on the same target, which leave inlining to functions
//   declared inline, such as TextOut::Write, which ends no statement): inlined into MoveTo,
//   Hide's prefix would have one address when MoveTo hides and another when the script does;
// - a helper that does nothing but end a statement (the pause, runtime::WaitForEnter) is
//   OBJECTS2D_STATEMENT_HELPER, always inlined, so that each use of it calls the statement end
//   from its own place in the program.
#define OBJECTS2D_STATEMENT_END [[gnu::noinline]]
#define OBJECTS2D_STATEMENT_ADDRESS() __builtin_return_address(0)
#define OBJECTS2D_STATEMENT_HELPER [[gnu::always_inline]] inline
