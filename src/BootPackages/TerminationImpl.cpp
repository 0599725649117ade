/*
 * Keeps a linked list of quit procedures, and on quitting runs them, writes the message character
 * by character and leaves with the exit code.
 */
#include "Termination.h"

#include "BootSupport.h"
#include "ZMDeclare.h"

namespace Termination {

namespace {
struct QuitItem {
  QuitProc proc;
  REF clientData;
  QuitItem *next;
  static constexpr const char *kTypeString = "Termination.QuitItem";
};
QuitItem *quitList = nullptr;
bool debugging = false;
ZM::MonitorLock lock;
}  // namespace

void QuitWorld(ROPE message, BOOL orderly) {
  // Comes before any procedure runs, so an intercepted quit has had no effects yet.
  if (debugging && orderly) ZM::Raise(QuitIntercepted, {message});
  QuitItem *head;
  {
    ZM::MonitorGuard g(lock);
    // The procedures run outside the lock, so one may call CallBeforeQuitWorld; its item goes in
    // front of head and is not run by this quit.
    head = quitList;
  }
  for (QuitItem *q = head; q != nullptr; q = q->next) q->proc(q->clientData);
  INT n = Rope::Size(message);
  for (INT i = 0; i < n; i++) BootSupport::DebugPutChar(Rope::Fetch(message, i));
  if (n > 0 && Rope::Fetch(message, n - 1) != '\n') BootSupport::DebugPutChar('\n');
  BootSupport::ExitWorld(orderly ? 0 : -1);
}

void CallBeforeQuitWorld(QuitProc proc, REF clientData) {
  if (proc == nullptr) ZM_RaiseUnnamedError();
  QuitItem *q = ZM::New<QuitItem>();
  q->proc = proc;
  q->clientData = clientData;
  ZM::MonitorGuard g(lock);
  q->next = quitList;
  quitList = q;
}

void SetDebuggingMode() { debugging = true; }
BOOL DebuggingMode() { return debugging; }

}  // namespace Termination

void ZM_install_TerminationImpl() { ZM::DeclareProgram("TerminationImpl", {"Termination"}); }
void ZM_run_TerminationImpl() {}
