// The job handler's operators in the root (the exitserver mark, jobName),
// the job's page device state, and the set-up of a pass: the job's limits,
// its file prefixes and statusdict's printer settings.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PS.h"
#include "PSInterpreter.h"
#include "PSRegisterPrivate.h"
#include "Prop.h"

namespace PSRegister {

namespace PI = PSInterpreter;

namespace {

std::string Chars(ROPE r) {
  std::string s;
  if (r == nullptr) return s;
  const INT n = Rope::Length(r);
  for (INT i = 0; i < n; i++) s += char(Rope::Fetch(r, i));
  return s;
}

PSObject StringOf(Root root, const std::string &s) { return PI::StringCreateFromChars(root, s.data(), CARD(s.size())); }

PSObject StatusDict(Root root) {
  PSObject sd = PI::DictGetTextNoError(root->systemDict, PI::TextFromChars("statusdict"));
  return PSTypes::TypeOf(sd) == PSTypes::dictType ? sd : PSObject{};
}

PSObject RestoreMarked(Root root, REF value) {
  root->spare0 = Atom::PutPropOnList(static_cast<Atom::PropList>(root->spare0), A("ExitServer"), A("ExitServer"));
  return *static_cast<PSObject *>(value);
}

// exitserver's restore to the permanent state marks the root, which then
// never serves another job.
void HookExitServer(Root root) {
  PSObject sd = PI::DictGetTextNoError(root->userDict, PI::TextFromChars("serverdict"));
  if (PSTypes::TypeOf(sd) != PSTypes::dictType) return;
  PSObject es = PI::DictGetTextNoError(sd, PI::TextFromChars("exitserver"));
  auto isArray = [](const PSObject &o) { return PSTypes::TypeOf(o) == PSTypes::arrayType; };
  if (!isArray(es)) return;
  for (CARD i = 0; i < PSTypes::Length(es); i++) {
    PSObject branch = PI::ArrayGetHard(es, i);
    if (!isArray(branch)) continue;
    for (CARD j = 0; j < PSTypes::Length(branch); j++) {
      PSObject e = PI::ArrayGetHard(branch, j);
      if (PSTypes::TypeOf(e) != PSTypes::operatorType) continue;
      auto *op = static_cast<PSTypes::OperatorRep *>(e.ref);
      if (op == nullptr || op->name == nullptr || std::strcmp(op->name->text, "restore") != 0) continue;
      auto *saved = ZM::New<PSObject>(e);
      auto *rep = ZM::New<PSTypes::OperPlusRep>();
      rep->proc = ZM::ProcOf<&RestoreMarked>();
      rep->name = PI::TextFromChars("restore!?");
      rep->value = saved;
      PI::ArrayPutHard(root, branch, j, PSTypes::MakeObject(PSTypes::MakeHeader(PSTypes::operPlusType, true), 0, rep));
      return;
    }
  }
}

}  // namespace

INT Cvt2Pts(REAL mm) {
  INT p = INT(std::lround(mm * 72.0f / 25.4f));
  if (p == 791) return 792;
  if (p == 1009) return 1008;
  if (p == 1225) return 1224;
  return p;
}

void AmbushRoot(Root root, PSJobData job, DecomposerInstance) {
  HookExitServer(root);
  PSObject sd = StatusDict(root);
  if (PSTypes::TypeOf(sd) == PSTypes::dictType && job->documentName != nullptr && Rope::Length(job->documentName) > 0)
    PI::DictPutText(root, sd, PI::TextFromChars("jobName"), StringOf(root, Chars(job->documentName)));
}

PageDeviceState GetPageDevice(DecomposerInstance instance) {
  PSJobData job = JobOf(instance);
  if (job->pageDevice != nullptr) return job->pageDevice;
  PageDeviceState s = ZM::New<PageDeviceStateRep>();
  s->outputBin = -1;
  s->plex = 1;
  s->resolutionX = s->resolutionY = 300;
  s->pageWidth = 612;
  s->pageHeight = 792;
  if (instance->copies > 0) s->numCopies = INT(instance->copies);
  job->pageDevice = s;
  return s;
}

void InterceptGClass(PSJobData) {}

void TrackContext(DecomposerInstance instance, PSJobData job) {
  (void)GetPageDevice(instance);
  if (job->graphics != nullptr && job->defaultMatrix == nullptr)
    job->defaultMatrix = PSGraphics::CurrentMatrix(job->graphics);
  if (job->setupPending) InitialTrack(job);
}

void InitialTrack(PSJobData job) {
  job->setupPending = false;
  Root root = job->root;
  Imager::Context c = job->context;
  auto intProp = [&](const char *key) -> INT {
    REF v = c != nullptr ? Imager::GetProp(c, A(key)) : nullptr;
    return ZM::IsType<INT>(v) ? *static_cast<INT *>(v) : 0;
  };
  PSObject sd = root != nullptr ? StatusDict(root) : PSObject{};
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) {
    REF f = c != nullptr ? Imager::GetProp(c, A("ScreenFrequency")) : nullptr;
    if (ZM::IsType<REAL>(f)) {
      job->screenFrequency = *static_cast<REAL *>(f);
      PI::DictPutText(root, sd, PI::TextFromChars("defaultscreenfrequency"), PI::ObjectFromReal(job->screenFrequency));
    }
    PI::DictPutText(root, sd, PI::TextFromChars("processcolors"), ExecTextPop(root, "{1}"));
  }
  const INT perPage = intProp("MaxSecondsPerPage"), perJob = intProp("MaxSeconds"), pages = intProp("MaxPages");
  // A page that never ends (an endless loop) is stopped all the same.
  job->maxSecondsPerPage = perPage > 0 ? (perPage < 86400 ? perPage : 86400) : Settings().defaultSecondsPerPage;
  if (perJob > 0) job->maxSeconds = perJob < 10 * 86400 ? perJob : 10 * 86400;
  if (pages > 0) job->maxPages = pages < 1000000 ? pages : 1000000;
  if (root == nullptr) return;
  // The directories the job's files may be read from and written to.
  std::vector<std::string> reads, writes;
  SettingsRep &s = Settings();
  const BOOL own = s.readPrefixes == nullptr && s.writePrefixes == nullptr;
  if (own) {
    std::string dir = Chars(PS::PrivateFileDirectory(root));
    reads = {dir, "/var/db/forms/", "/imagerfonts/"};
    writes = {dir};
  } else {
    for (List::LIST l = s.readPrefixes; l != nullptr; l = l->rest) reads.push_back(Chars(static_cast<ROPE>(l->first)));
    for (List::LIST l = s.writePrefixes; l != nullptr; l = l->rest) writes.push_back(Chars(static_cast<ROPE>(l->first)));
  }
  auto strings = [&](const std::vector<std::string> &v) {
    PSObject a = PI::ArrayCreate(root, CARD(v.size()));
    for (CARD i = 0; i < v.size(); i++) PI::ArrayPutHard(root, a, i, PI::StringSetAccess(StringOf(root, v[i]), PSTypes::readOnly));
    return PI::ArraySetAccess(a, PSTypes::readOnly);
  };
  PI::Register(root, PI::TextFromChars("readPrefixes"), PI::CvLit(strings(reads)));
  PI::Register(root, PI::TextFromChars("writePrefixes"), PI::CvLit(strings(writes)));
  if (PSTypes::TypeOf(sd) == PSTypes::dictType) {
    REF setup = c != nullptr ? Imager::GetProp(c, A("IOTSpecificPSSetup")) : nullptr;
    std::string code = setup != nullptr && Rope::IsRope(setup) ? Chars(static_cast<ROPE>(setup)) : std::string();
    PI::DictPutText(root, sd, PI::TextFromChars("IOTSpecificPSSetup"), PI::CvX(StringOf(root, code)));
  }
}

}  // namespace PSRegister
