#include "IOPackage.h"

#include "IO.h"

void ZM_install_IOPackage() {
  ZM_install_IOCommonImpl();
}

void ZM_run_IOPackage() {
  ZM_run_IOCommonImpl();
  ZM_run_IORopeStreamsImpl();
  ZM_run_IOPrintImpl();
  ZM_run_IOConvertImpl();
  ZM_run_IODateAndTimeImpl();
}
