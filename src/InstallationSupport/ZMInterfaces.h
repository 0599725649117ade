// Interface records, procedure descriptors and programs: how modules call
// each other.
//
// A procedure value is the address of a descriptor {code, kind, target}; a
// call passes the arguments and then the descriptor itself.  An interface is
// a record of slots, each holding a descriptor's address (or a variable's).
// Install steps declare their program, their imports and their exports; the
// installation's commit binds the slots (VaskLoadState.h).  A slot bound to a
// module that has not started holds a start trap: the first call starts the
// module, then goes on.  A slot that nobody exported holds an unbound trap:
// a call raises the resumable RuntimeError.UnboundProcedureFault.
//
// Declaring an interface (one table in its header gives the record, the call
// wrappers and the import and export calls; slot numbers follow the table):
//
//     #define ZM_SLOTS_Greeter(P) P(Hello, INT(INT times)) P(Name, const char *())
//     ZM_INTERFACE(Greeter, ZM_SLOTS_Greeter)
//
//     INT n = Greeter::Hello(3);        // a call through the record's slot 0
//
// Implementing and importing it (FooImpl.cpp):
//
//     namespace { ZM::ModuleFrame frame; INT Hello(INT t) { ... } void Body() { ... } }
//     extern "C" void ZM_install_FooImpl() {
//       ZM::Install m("FooImpl", &frame, &Body);
//       m.Import<Other::Interface>();
//       m.Export<Greeter::Interface>().Proc<&Hello>(Greeter::Hello);
//     }
//     extern "C" void ZM_run_FooImpl() { ZM_Start(&frame); }
//
// docs/ARCHITECTURE.md ("Interfaces and modules") has the full guide.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "MorvaTypes.h"
#include "RuntimeError.h"
#include "SafeStorage.h"
#include "ZMDeclare.h"

struct ZM_ConfigRep;
struct ZM_ProgramRep;
struct ZM_StartTrapRecord;

// ---------------------------------------------------------------------------
// Procedure descriptors.

enum : WORD {
  ZM_PROC_ORDINARY = 0,
  ZM_PROC_NESTED = 1,
  ZM_PROC_UNBOUND_TRAP = 2,
  // any larger kind is the address of the descriptor's start-trap record
};

struct ZM_ProcDescriptor {
  std::atomic<WORD> code;    // the code address
  std::atomic<WORD> kind;    // ZM_PROC_... or a ZM_StartTrapRecord *
  std::atomic<WORD> target;  // unbound traps: the descriptor calls forward to, or 0
};
typedef ZM_ProcDescriptor *ZM_Proc;

struct ZM_StartTrapRecord {
  WORD code;               // the descriptor's own code
  WORD kind;               // and its own kind
  ZM_ProgramRep *program;  // whose start restores them
};

// ---------------------------------------------------------------------------
// Spec words: result bytes (bits 24..31), argument bytes (16..23), slot
// index (8..15) and argument count (0..7).  On this host the argument count
// is the number of parameters; the sizes are the parameters' sizes, each
// rounded up to 4 bytes.

typedef CARD ZM_SpecWord;

constexpr ZM_SpecWord ZM_MakeSpecWord(CARD resultBytes, CARD argBytes, CARD slot, CARD argCount) {
  auto clip = [](CARD v) { return v > 255 ? 255u : v; };
  return (clip(resultBytes) << 24) | (clip(argBytes) << 16) | (clip(slot) << 8) | clip(argCount);
}
constexpr CARD ZM_SpecResultBytes(ZM_SpecWord s) { return s >> 24; }
constexpr CARD ZM_SpecArgBytes(ZM_SpecWord s) { return (s >> 16) & 0xFF; }
constexpr CARD ZM_SpecSlot(ZM_SpecWord s) { return (s >> 8) & 0xFF; }
constexpr CARD ZM_SpecArgCount(ZM_SpecWord s) { return s & 0xFF; }

// Which of the 18 trap stubs a procedure needs: the number of words its
// calls pass before the descriptor (0..17; a hidden result address counts,
// an argument list over 64 bytes goes as one block address).  Start traps
// are entries 0..17 of the stub table, unbound traps 18..35.
constexpr CARD ZM_TrapIndex(CARD resultBytes, CARD argBytes, CARD argCount) {
  if (argBytes > 64) return resultBytes <= 4 ? 1 : 2;
  CARD i = resultBytes <= 4 ? argCount : argCount + 1;
  return i > 17 ? 17 : i;
}
constexpr CARD ZM_STUB_COUNT = 18;

// The table of 36 stub code addresses: StartTrap00 .. StartTrap68, then
// UnboundTrap00 .. UnboundTrap68.  Stub i passes i WORD arguments and answers
// a WORD: a word-level procedure declares a one-word result as 4 bytes, and
// one whose spec word says more takes the result's address as its first word.
// Typed slots (ZM_INTERFACE) use typed stubs instead.
extern "C" const WORD *ZM_TrapStubTable();
extern "C" WORD ZM_GetStartTrap(CARD resultBytes, CARD argBytes, CARD argCount);
extern "C" WORD ZM_GetUnboundTrap(CARD resultBytes, CARD argBytes, CARD argCount);

// ---------------------------------------------------------------------------
// Interface records.

enum : CARD { ZM_SLOT_EMPTY = 0, ZM_SLOT_UNBOUND = 1, ZM_SLOT_START_TRAPPED = 2, ZM_SLOT_BOUND = 3 };
enum : CARD { ZM_PENDING_NONE = 0, ZM_PENDING_EXPORT = 1, ZM_PENDING_VAR = 2, ZM_PENDING_IMPORT = 3 };

struct ZM_SlotEntry {
  CARD state;
  CARD pendingKind;
  REF pending;  // the chain of pending records; after a commit the export's name or NIL
};
struct ZM_SlotTable {
  static constexpr const char *kTypeString = "InstallationSupport.SlotTable";
  WORD zero[2];
  INT count;
  ZM_SlotEntry entries[];
};

struct ZM_InterfaceRecord {
  static constexpr const char *kTypeString = "InstallationSupport.InterfaceRecord";
  const char *name;
  ZM_TypeIndex type;  // 0 matches any type
  ZM_SlotTable *slotTable;
  INT slotCount;
  bool touched;  // on the installation's list of records with pending slot work
  std::atomic<WORD> slots[];
};

// Pending records of one slot (collected objects).
struct ZM_ExportRecord {
  ZM_ProcDescriptor *descriptor;
  CARD resultBytes, argBytes, argCount;
  ZM_ProgramRep *program;
  const char *name;
  WORD startStub;  // typed start-trap code, or 0 for the word stub
  ZM_ExportRecord *next;
};
struct ZM_VarExportRecord {
  void *address;
  ZM_ProgramRep *program;
  ZM_VarExportRecord *next;
};
struct ZM_ImportRecord {
  CARD resultBytes, argBytes, argCount;
  ZM_ProgramRep *program;
  WORD unboundStub;  // typed unbound-trap code, or 0 for the word stub
  ZM_ImportRecord *next;
};

// ---------------------------------------------------------------------------
// Programs.

struct ZM_ExportCell {
  ZM_InterfaceRecord *record;
  CARD slot;
  ZM_ExportCell *next;
};
// An interface a program declared it exports (ZM::DeclareProgram,
// ZM::Install::Exports): its name only; record exports are ZM_ExportCells.
struct ZM_DeclaredInterface {
  const char *name;
  ZM_DeclaredInterface *next;
};
struct ZM_ProgramRep {
  static constexpr const char *kTypeString = "InstallationSupport.ProgramRep";
  const char *name;
  void *frame;
  ZM_TypeIndex frameType;
  ZM_ProcDescriptor *main;  // the module body: void(descriptor)
  ZM_ConfigRep *scope;
  ZM_ExportCell *exports;  // newest first
  std::atomic<bool> started;
  std::atomic<bool> ranByStart;  // its run step (ZM_Start) was called
  uint64_t declaredIn;     // the installation (commit count) that declared it
  const char *package;     // the package whose install step declared it, or NIL
  ZM_DeclaredInterface *declared;  // plain interfaces it exports, in declaration order
};

// Install-time operations (install steps call them in this order: the frame
// declaration, imports, exports).
extern "C" {
// Adds plain interfaces (names) to a program's exports; NIL program: the one
// declared last.
void ZM_DeclareExports(ZM_ProgramRep *program, const char *const *names, size_t n);
// The package the next declarations belong to (the client run names each
// unit and each child of a configuration); answers the previous one.
const char *ZM_SetInstallingPackage(const char *package);
ZM_ProgramRep *ZM_DeclareGlobalFrame(const char *name, void *frame, ZM_TypeIndex frameType,
                                     ZM_ProcDescriptor *main);
ZM_InterfaceRecord *ZM_ImportInterface(const char *name, ZM_TypeIndex type, INT slotCount);
ZM_InterfaceRecord *ZM_ExportInterface(const char *name, ZM_TypeIndex type, INT slotCount);
const char *ZM_ImportInterfaceX(const char *name, WORD ignored, ZM_TypeIndex type, INT slotCount);
const char *ZM_ImportProgramX(const char *name, WORD ignored, ZM_TypeIndex type, INT slotCount);
const char *ZM_ExportInterfaceX(const char *name, WORD ignored, ZM_TypeIndex type, INT slotCount);
ZM_InterfaceRecord *ZM_ImportProcS(ZM_InterfaceRecord *record, ZM_SpecWord spec);
void ZM_ImportProc(ZM_InterfaceRecord *record, CARD slot, CARD resultBytes, CARD argBytes,
                   CARD argCount);
ZM_InterfaceRecord *ZM_ExportProcS(ZM_InterfaceRecord *record, ZM_ProcDescriptor *d,
                                   ZM_SpecWord spec);
ZM_InterfaceRecord *ZM_ExportProcSWithName(ZM_InterfaceRecord *record, ZM_ProcDescriptor *d,
                                           ZM_SpecWord spec, const char *name);
ZM_InterfaceRecord *ZM_ExportProc(ZM_InterfaceRecord *record, CARD slot, ZM_ProcDescriptor *d,
                                  CARD resultBytes, CARD argBytes);
void ZM_ExportProcWithName(ZM_InterfaceRecord *record, CARD slot, ZM_ProcDescriptor *d,
                           CARD resultBytes, CARD argBytes, CARD argCount, const char *name);
void ZM_ExportVar(ZM_InterfaceRecord *record, CARD slot, void *address);
bool ZM_ExportType(const char *name, ZM_TypeIndex opaque, ZM_TypeIndex concrete);

// The typed forms behind the C++ face: the same as ZM_ImportProc and
// ZM_ExportProcWithName, with the trap code for the slot's signature.
void ZM_ImportProcTyped(ZM_InterfaceRecord *record, ZM_SpecWord spec, WORD unboundStub);
void ZM_ExportProcTyped(ZM_InterfaceRecord *record, ZM_ProcDescriptor *d, ZM_SpecWord spec,
                        const char *name, WORD startStub);

// Run-time operations.
ZM_ProgramRep *ZM_Start(void *frame);
WORD ZM_StartModule(WORD w, void *frame);
ZM_ProgramRep *ZM_StartProgram(ZM_ProgramRep *program);
ZM_ProcDescriptor *ZM_RaiseUnbound(ZM_ProcDescriptor *trap);
bool ZM_IsBound(const ZM_ProcDescriptor *p);
WORD ZM_CallProc0(ZM_ProcDescriptor *p);
WORD ZM_CallProc1(WORD a, ZM_ProcDescriptor *p);
WORD ZM_CallProc2(WORD a, WORD b, ZM_ProcDescriptor *p);
WORD ZM_CallProc3(WORD a, WORD b, WORD c, ZM_ProcDescriptor *p);
WORD ZM_CallProc4(WORD a, WORD b, WORD c, WORD d, ZM_ProcDescriptor *p);
WORD ZM_CallProc5(WORD a, WORD b, WORD c, WORD d, WORD e, ZM_ProcDescriptor *p);
void ZM_RaiseError0(ZM_Signal e);
void ZM_RaiseError1(ZM_Signal e, WORD a);
void ZM_RaiseError2(ZM_Signal e, WORD a, WORD b);
void ZM_RaiseError3(ZM_Signal e, WORD a, WORD b, WORD c);
void ZM_RaiseSignal0(ZM_Signal s);
void ZM_RaiseSignal1(ZM_Signal s, WORD a);
void ZM_RaiseSignal2(ZM_Signal s, WORD a, WORD b);
void ZM_RaiseSignal3(ZM_Signal s, WORD a, WORD b, WORD c);
WORD ZM_RegisterUnboundSignaller(WORD w);
WORD ZM_PushRename(WORD w);
WORD ZM_PopRename(WORD w);
void ZM_Unload(ZM_ConfigRep *config);

// A new unbound-trap descriptor {stub, 2, NIL} from the current block.
ZM_ProcDescriptor *ZM_NewUnboundTrap(WORD stub);
// The slot's state after the last commit (ZM_SLOT_...); BoundsFault beyond the count.
CARD ZM_SlotState(const ZM_InterfaceRecord *record, CARD slot);
}

// Raised by ZM_Start for a frame that was never declared; the argument is the frame.
namespace InstallationSupport {
inline ZM::SignalOf<void *> UndeclaredFrame{"UndeclaredFrame"};
}

// ---------------------------------------------------------------------------
// The C++ face.

namespace ZM {

// The frame of a C++ module: its identity for ZM_Start and the program
// declared for it.
struct ModuleFrame {
  ZM_ProgramRep *program = nullptr;
};

namespace detail {

template <class T>
constexpr CARD ArgBytes() {
  return (CARD)((sizeof(T) + 3) & ~size_t(3));
}
template <class R>
constexpr CARD ResultBytes() {
  if constexpr (std::is_void_v<R>) {
    return 0;
  } else {
    return (CARD)sizeof(R);
  }
}

template <class Sig>
struct SigInfo;
template <class R, class... A>
struct SigInfo<R(A...)> {
  using Result = R;
  using Code = R (*)(A..., ZM_ProcDescriptor *);
  static constexpr ZM_SpecWord Spec(CARD slot) {
    return ZM_MakeSpecWord(ResultBytes<R>(), (0u + ... + ArgBytes<A>()), slot, sizeof...(A));
  }

  static R Call(ZM_ProcDescriptor *d, A... a) {
    Code c = reinterpret_cast<Code>(d->code.load(std::memory_order_acquire));
    return c(std::forward<A>(a)..., d);
  }

  // The start trap of this signature: start the program named by the
  // start-trap record, then call the descriptor (which the start restored).
  static R StartTrap(A... a, ZM_ProcDescriptor *d);
  // The unbound trap: forward to the target, or raise UnboundProcedureFault
  // and call what the handler resumed with.
  static R UnboundTrap(A... a, ZM_ProcDescriptor *d);

  static WORD StartStub() { return reinterpret_cast<WORD>(&StartTrap); }
  static WORD UnboundStub() { return reinterpret_cast<WORD>(&UnboundTrap); }
};

// Runs the start of the program whose start-trap record d names (nothing when
// d was restored meanwhile).
void StartFromTrap(ZM_ProcDescriptor *d);
// Forwards or raises for an unbound-trap descriptor; answers the descriptor to call.
ZM_ProcDescriptor *ResolveUnbound(ZM_ProcDescriptor *d);

template <class R, class... A>
R SigInfo<R(A...)>::StartTrap(A... a, ZM_ProcDescriptor *d) {
  StartFromTrap(d);
  return Call(d, std::forward<A>(a)...);
}
template <class R, class... A>
R SigInfo<R(A...)>::UnboundTrap(A... a, ZM_ProcDescriptor *d) {
  return Call(ResolveUnbound(d), std::forward<A>(a)...);
}

// The descriptor of a plain function F used as a procedure of signature Sig.
// One per (F, Sig), in static storage; filled on first use.
template <auto F, class Sig>
struct PlainProc;
template <auto F, class R, class... A>
struct PlainProc<F, R(A...)> {
  static R Code(A... a, ZM_ProcDescriptor *) {
    if constexpr (std::is_void_v<R>) {
      F(std::forward<A>(a)...);
    } else {
      return F(std::forward<A>(a)...);
    }
  }
  static inline ZM_ProcDescriptor descriptor{};
  static ZM_ProcDescriptor *Get() {
    WORD expected = 0;
    descriptor.code.compare_exchange_strong(expected, reinterpret_cast<WORD>(&Code),
                                            std::memory_order_acq_rel);
    return &descriptor;
  }
};

[[noreturn]] void RaiseEmptySlot(const char *interfaceName, CARD slot);
ZM_InterfaceRecord *ImportRecord(const char *name, const char *typeString, CARD slotCount,
                                 bool exporting);

}  // namespace detail

// A procedure value of signature Sig (the address of a descriptor, or NIL).
template <class Sig>
class Proc;
template <class R, class... A>
class Proc<R(A...)> {
 public:
  Proc() = default;
  Proc(std::nullptr_t) {}
  explicit Proc(ZM_ProcDescriptor *d) : d_(d) {}
  R operator()(A... a) const {
    if (d_ == nullptr) ZM_RaiseError(&RuntimeError::NilFault, nullptr);
    return detail::SigInfo<R(A...)>::Call(d_, std::forward<A>(a)...);
  }
  ZM_ProcDescriptor *Descriptor() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }
  bool operator==(const Proc &o) const { return d_ == o.d_; }

 private:
  ZM_ProcDescriptor *d_ = nullptr;
};

// The procedure value of a plain function: ZM::ProcOf<&Fn>() (its signature
// is Fn's), or ZM::ProcOf<&Fn, Sig>() to give it another compatible one.
template <auto F, class Sig = std::remove_pointer_t<decltype(F)>>
Proc<Sig> ProcOf() {
  return Proc<Sig>(detail::PlainProc<F, Sig>::Get());
}

// One procedure slot of interface I: calling it calls through the record.
template <class I, CARD S, class Sig>
struct Slot;
template <class I, CARD S, class R, class... A>
struct Slot<I, S, R(A...)> {
  using Signature = R(A...);
  static constexpr CARD kIndex = S;
  static constexpr ZM_SpecWord kSpec = detail::SigInfo<R(A...)>::Spec(S);
  const char *name;

  R operator()(A... a) const {
    return detail::SigInfo<R(A...)>::Call(Descriptor(), std::forward<A>(a)...);
  }
  // The procedure value the slot holds now (a copy: later rebinding of the
  // slot does not change it, though an unbound trap forwards once bound).
  Proc<R(A...)> Value() const { return Proc<R(A...)>(Descriptor()); }
  ZM_ProcDescriptor *Descriptor() const {
    ZM_InterfaceRecord *r = I::record.load(std::memory_order_acquire);
    WORD w = r ? r->slots[S].load(std::memory_order_acquire) : 0;
    if (w == 0) detail::RaiseEmptySlot(I::kName, S);
    return reinterpret_cast<ZM_ProcDescriptor *>(w);
  }
};

template <class I, CARD S, class Sig>
void ImportSlot(ZM_InterfaceRecord *r, const Slot<I, S, Sig> &) {
  ZM_ImportProcTyped(r, Slot<I, S, Sig>::kSpec, detail::SigInfo<Sig>::UnboundStub());
}

// Exports procedures into one interface record.
template <class I>
class Exporter {
 public:
  explicit Exporter(ZM_InterfaceRecord *r) : r_(r) {}
  // Exports the plain function F in slot s.
  template <auto F, CARD S, class Sig>
  Exporter &Proc(const Slot<I, S, Sig> &s) {
    return Value(s, ProcOf<F, Sig>());
  }
  // Exports a procedure value in slot s.
  template <CARD S, class Sig>
  Exporter &Value(const Slot<I, S, Sig> &s, ZM::Proc<Sig> p) {
    ZM_ExportProcTyped(r_, p.Descriptor(), Slot<I, S, Sig>::kSpec, s.name,
                       detail::SigInfo<Sig>::StartStub());
    return *this;
  }
  ZM_InterfaceRecord *Record() const { return r_; }

 private:
  ZM_InterfaceRecord *r_;
};

// An install step's declarations, in the order install steps make them.
class Install {
 public:
  // Declares the program of a C++ module whose body is a plain function.
  Install(const char *name, ModuleFrame *frame, void (*body)());
  ZM_ProgramRep *Program() const { return program_; }
  // Declares plain interfaces (namespaces) the program exports, by name.
  Install &Exports(std::initializer_list<const char *> names) {
    ZM_DeclareExports(program_, names.begin(), names.size());
    return *this;
  }

  // Imports interface I: finds its record, declares every slot's use, and
  // makes it the record the call wrappers use when none was set yet.
  template <class I>
  ZM_InterfaceRecord *Import() {
    ZM_InterfaceRecord *r = detail::ImportRecord(I::kName, I::kTypeString, I::kSlotCount, false);
    I::ImportSlots(r);
    Adopt<I>(r);
    return r;
  }
  template <class I>
  Exporter<I> Export() {
    ZM_InterfaceRecord *r = detail::ImportRecord(I::kName, I::kTypeString, I::kSlotCount, true);
    Adopt<I>(r);
    return Exporter<I>(r);
  }

 private:
  template <class I>
  static void Adopt(ZM_InterfaceRecord *r) {
    ZM_InterfaceRecord *expected = nullptr;
    if (r) I::record.compare_exchange_strong(expected, r, std::memory_order_acq_rel);
  }
  ZM_ProgramRep *program_;
};

}  // namespace ZM

// ---------------------------------------------------------------------------
// ZM_INTERFACE(Name, SLOTS): SLOTS(P) lists P(slotName, signature) once per
// slot, in slot order.  It makes namespace Name with
//   - struct Interface: kName, kTypeString (from the table, so an importer
//     and an exporter built from different tables get different types),
//     slot numbers Interface::slotName, kSlotCount, and the record the
//     wrappers call through;
//   - one constexpr ZM::Slot object per slot: Name::slotName(args...).

#define ZM_DETAIL_SLOT_ENUM(name, ...) name,
#define ZM_DETAIL_SLOT_TEXT(name, ...) #name ":" #__VA_ARGS__ ";"
#define ZM_DETAIL_SLOT_OBJ(name, ...) \
  inline constexpr ::ZM::Slot<Interface, Interface::name, __VA_ARGS__> name{#name};
#define ZM_DETAIL_SLOT_IMPORT(name, ...) ::ZM::ImportSlot(r, name);

#define ZM_INTERFACE(NS, SLOTS)                                                   \
  namespace NS {                                                                  \
  struct Interface {                                                              \
    static constexpr const char *kName = #NS;                                     \
    static constexpr const char *kTypeString = #NS "{" SLOTS(ZM_DETAIL_SLOT_TEXT) "}"; \
    enum : CARD { SLOTS(ZM_DETAIL_SLOT_ENUM) kSlotCount };                        \
    static inline std::atomic<ZM_InterfaceRecord *> record{nullptr};              \
    static void ImportSlots(ZM_InterfaceRecord *r);                               \
  };                                                                              \
  SLOTS(ZM_DETAIL_SLOT_OBJ)                                                       \
  inline void ImportAllSlots([[maybe_unused]] ZM_InterfaceRecord *r) {            \
    SLOTS(ZM_DETAIL_SLOT_IMPORT)                                                  \
  }                                                                               \
  inline void Interface::ImportSlots(ZM_InterfaceRecord *r) { ImportAllSlots(r); } \
  }
