/*
 * Builds the text of an IO error by joining ropes: the code's atom name or number first, then the
 * optional message, then the details inside parentheses.
 */
#include "IOErrorFormatting.h"

namespace IOErrorFormatting {

Rope::ROPE RopeFromErrorCode(IO::ErrorCode ec) {
  if (Atom::ATOM a = IO::AtomFromErrorCode(ec)) return Atom::GetPName(a);
  return IO::PutFR1(Rope::FromCString("code %g"), IO::int_(INT(ec)));
}

Rope::ROPE FormatError(IO::ErrorCode ec, List::LIST details, Rope::ROPE msg) {
  Rope::ROPE text = Rope::Concat(Rope::FromCString("IO.Error["), RopeFromErrorCode(ec));
  if (!Rope::IsEmpty(msg)) text = Rope::Cat(text, Rope::FromCString(": "), msg);
  if (details == nullptr) return Rope::Concat(text, Rope::FromCString("]"));
  // The first detail opens the parenthesis, so the loop can put a slash before each later one:
  // details a and b give "(a/b)".
  text = IO::PutFR(Rope::FromCString("%g (%g"), IO::rope(text), IO::refAny(details->first));
  // Each element in its natural form (an atom as its name, a rope as its
  // characters).
  for (List::LIST l = details->rest; l != nullptr; l = l->rest)
    text = Rope::Cat(text, Rope::FromCString("/"), IO::PutFR1(Rope::FromCString("%g"), IO::refAny(l->first)));
  return Rope::Concat(text, Rope::FromCString(")]"));
}

}  // namespace IOErrorFormatting
