// IPImage: IGET, ISET and SetMedium over the context's variables, and the
// typed pushes and pops of Imager objects.
#include "IPImage.h"

#include <algorithm>

#include "ZMDeclare.h"

namespace IPImage {
namespace {

using namespace IPInterpreter;
using ImagerError::ErrorCode;
using IPMaster::ImagerVariable;
namespace B = ImagerBackdoor;

enum class VarKind : uint8_t { real, integer, transformation, font, color, clipper };
struct VarEntry {
  VarKind kind;
  INT key;  // the RealKey or IntKey
};
constexpr VarEntry kVariables[IPMaster::kImagerVariableCount] = {
    {VarKind::real, B::DCScpx},          {VarKind::real, B::DCScpy},
    {VarKind::real, B::correctMX},       {VarKind::real, B::correctMY},
    {VarKind::transformation, 0},        {VarKind::integer, B::priorityImportant},
    {VarKind::real, B::mediumXSize},     {VarKind::real, B::mediumYSize},
    {VarKind::real, B::fieldXMin},       {VarKind::real, B::fieldYMin},
    {VarKind::real, B::fieldXMax},       {VarKind::real, B::fieldYMax},
    {VarKind::font, 0},                  {VarKind::color, 0},
    {VarKind::integer, B::noImage},      {VarKind::real, B::strokeWidth},
    {VarKind::integer, B::strokeEnd},    {VarKind::real, B::underlineStart},
    {VarKind::real, B::amplifySpace},    {VarKind::integer, B::correctPass},
    {VarKind::real, B::correctShrink},   {VarKind::real, B::correctTX},
    {VarKind::real, B::correctTY},       {VarKind::integer, B::strokeJoint},
    {VarKind::clipper, 0},
};

// The context the variables live in; a state without one (outside a page or
// a preamble) has no imager variables.
Imager::Context ContextOf(State s) {
  if (s->imager == nullptr) MasterErrorC(ErrorCode::nilFault, "Imager context is NIL");
  return static_cast<Imager::Context>(s->imager);
}

void PushObject(State s, Kind kind, REF ref, const char *nilText) {
  if (ref == nullptr) MasterErrorC(ErrorCode::nilFault, nilText);
  PushAny(s, Any::Object(kind, ref));
}

REF PopObject(State s, Kind kind, INT code) {
  Any x = PopAny(s);
  if (x.kind != kind) TypeError(code, x);
  return x.ref;
}

}  // namespace

ImagerVariable ImagerVariableFromCardinal(CARD n) {
  if (n > 24) MasterErrorC(ErrorCode::bounds, "Imager variable index out of bounds.");
  return static_cast<ImagerVariable>(n);
}

void PushTransformation(State s, Imager::Transformation m) {
  PushObject(s, Kind::transformation, m, "Transformation value is NIL");
}
void PushFont(State s, Imager::Font font) { PushObject(s, Kind::font, font, "Font value is NIL"); }
void PushColor(State s, Imager::Color color) { PushObject(s, Kind::color, color, "Color value is NIL"); }
void PushClipper(State s, B::Clipper clipper) { PushObject(s, Kind::clipper, clipper, "Clipper value is NIL"); }

Imager::Transformation PopTransformation(State s) {
  return static_cast<Imager::Transformation>(PopObject(s, Kind::transformation, transformation));
}
Imager::Font PopFont(State s) { return static_cast<Imager::Font>(PopObject(s, Kind::font, font)); }
Imager::Color PopColor(State s) { return static_cast<Imager::Color>(PopObject(s, Kind::color, color)); }
B::Clipper PopClipper(State s) { return static_cast<B::Clipper>(PopObject(s, Kind::clipper, clipper)); }

void ApplyIGET(State s) {
  VarEntry v = kVariables[static_cast<INT>(ImagerVariableFromCardinal(PopCardinal(s)))];
  Imager::Context c = ContextOf(s);
  switch (v.kind) {
    case VarKind::real: PushReal(s, B::GetReal(c, static_cast<B::RealKey>(v.key))); break;
    case VarKind::integer: PushCardinal(s, B::GetInt(c, static_cast<B::IntKey>(v.key))); break;
    case VarKind::transformation: PushTransformation(s, B::GetT(c)); break;
    case VarKind::font: PushFont(s, B::GetFont(c)); break;
    case VarKind::color: PushColor(s, B::GetColor(c)); break;
    case VarKind::clipper: PushClipper(s, B::GetClipper(c)); break;
  }
}

void ApplyISET(State s) {
  VarEntry v = kVariables[static_cast<INT>(ImagerVariableFromCardinal(PopCardinal(s)))];
  Imager::Context c = ContextOf(s);
  switch (v.kind) {
    case VarKind::real: {
      REAL x = PopReal(s);
      B::SetReal(c, static_cast<B::RealKey>(v.key), x);
      break;
    }
    case VarKind::integer: {
      CARD n = PopCardinal(s);
      B::SetInt(c, static_cast<B::IntKey>(v.key), static_cast<INT>(n));
      break;
    }
    case VarKind::transformation: B::SetT(c, PopTransformation(s)); break;
    case VarKind::font: Imager::SetFont(c, PopFont(s)); break;
    case VarKind::color: Imager::SetColor(c, PopColor(s)); break;
    case VarKind::clipper: B::SetClipper(c, PopClipper(s)); break;
  }
}

void SetMedium(State s, const Medium &medium) {
  Imager::Context c = ContextOf(s);
  Imager::Rectangle bounds = B::GetBounds(c);
  bool standard = Rope::Equal(medium.name, Rope::FromCString("defaultMedium"), false);
  REAL xSize = standard ? 1.0f : medium.xSize, ySize = standard ? 1.0f : medium.ySize;
  B::SetReal(c, B::mediumXSize, xSize);
  B::SetReal(c, B::mediumYSize, ySize);
  B::SetReal(c, B::fieldXMin, std::max(bounds.x, 0.0f));
  B::SetReal(c, B::fieldYMin, std::max(bounds.y, 0.0f));
  B::SetReal(c, B::fieldXMax, std::min(bounds.x + bounds.w, xSize));
  B::SetReal(c, B::fieldYMax, std::min(bounds.y + bounds.h, ySize));
}

}  // namespace IPImage

extern "C" void ZM_install_IPImageImpl() { ZM::DeclareProgram("IPImageImpl", {"IPImage"}); }
extern "C" void ZM_run_IPImageImpl() {}
