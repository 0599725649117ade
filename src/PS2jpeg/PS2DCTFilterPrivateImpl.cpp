// The JPEG decoder adapter over the IJG library (release 6b interface).

#include "PS2DCTFilterPrivate.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "Finalize.h"
#include "FinalizeOps.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2DCTFilterPrivate {

// The private record: the decompression object and its managers sit inside
// it, so a callback finds the record (and the handle) from the object.
// The record is finalized, so it is made pointer-free: traced, its handle
// reference (and the registers its jump buffer saved) would lead back to it
// through the handle, a cycle the collector never finalizes.  What it points
// to is held by the filter whenever the library runs.
struct JpegUnderRep {
  DCTHandleRef handleRef;
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr err;
  struct jpeg_source_mgr src;
  BOOL startOfFile;
  BOOL created;    // cinfo holds library storage until destroyed
  BOOL sourceFailed;
  BOOL atEnd;      // the source has ended: the input is an inserted end-of-image marker
  JSAMPROW row[1];
  jmp_buf escape;  // the shim of the library call under way
  char message[JMSG_LENGTH_MAX];
  static constexpr const char *kTypeString = "PS2DCTFilterPrivate.JpegUnder";
};

namespace {

std::atomic<INT> live{0};  // library objects made and not yet destroyed

FinalizeOps::CallQueue destroyQueue;

JpegUnder UnderOf(j_common_ptr c) {
  return reinterpret_cast<JpegUnder>(reinterpret_cast<char *>(c) - offsetof(JpegUnderRep, cinfo));
}

void Note(JpegUnder u, const char *text) { u->handleRef->procs->feedback(u->handleRef, 2, text); }

[[noreturn]] void LocalErrorExit(j_common_ptr c) {
  JpegUnder u = UnderOf(c);
  (*c->err->format_message)(c, u->message);
  longjmp(u->escape, 1);
}

void LocalOutputMessage(j_common_ptr c) {
  JpegUnder u = UnderOf(c);
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  if (u->handleRef->procs->feedback(u->handleRef, 1, text)) {
    std::memcpy(u->message, text, sizeof text);
    longjmp(u->escape, 1);
  }
}

void SetConsumed(JpegUnder u) {
  DCTHandle h = u->handleRef->handle;
  h->consumed = static_cast<INT>(h->input->length) - static_cast<INT>(u->src.bytes_in_buffer);
}

void InitSource(j_decompress_ptr c) { UnderOf(reinterpret_cast<j_common_ptr>(c))->startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr c) {
  JpegUnder u = UnderOf(reinterpret_cast<j_common_ptr>(c));
  DCTHandle h = u->handleRef->handle;
  if (!u->handleRef->procs->source(u->handleRef)) {
    u->sourceFailed = true;
    std::snprintf(u->message, sizeof u->message, "the data source failed");
    longjmp(u->escape, 1);
  }
  if (h->input->length == 0) {
    if (u->startOfFile) ERREXIT(c, JERR_INPUT_EMPTY);
    WARNMS(c, JWRN_JPEG_EOF);
    // An end-of-image marker ends what the image has.
    h->input->text[0] = static_cast<char>(0xFF);
    h->input->text[1] = static_cast<char>(JPEG_EOI);
    h->input->length = 2;
    u->atEnd = true;
  } else {
    u->atEnd = false;
  }
  u->src.next_input_byte = reinterpret_cast<const JOCTET *>(h->input->text);
  u->src.bytes_in_buffer = h->input->length;
  h->consumed = 0;
  u->startOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr c, long n) {
  if (n <= 0) return;
  JpegUnder u = UnderOf(reinterpret_cast<j_common_ptr>(c));
  while (n > static_cast<long>(u->src.bytes_in_buffer)) {
    n -= static_cast<long>(u->src.bytes_in_buffer);
    u->src.bytes_in_buffer = 0;
    (void)FillInputBuffer(c);
    // Past the end every fill is the same two inserted bytes: skip whole
    // pairs at once (a bad marker length would ask for up to 64K fills).
    if (u->atEnd && n > 2) n = (n - 1) % 2 + 1;
  }
  u->src.next_input_byte += n;
  u->src.bytes_in_buffer -= static_cast<size_t>(n);
}

void TermSource(j_decompress_ptr) {}

Outcome Failed(JpegUnder u) {
  Outcome o;
  o.ok = false;
  o.sourceFailed = u->sourceFailed;
  o.message = Rope::FromCString(u->message);
  return o;
}

void Destroy(JpegUnder u) {
  if (!u->created) return;
  u->created = false;
  jpeg_destroy_decompress(&u->cinfo);
  live.fetch_sub(1);
}

void FinalizeUnder(Finalize::Handle, REF object) { Destroy(static_cast<JpegUnder>(object)); }

void Start() { destroyQueue = FinalizeOps::CreateCallQueue(&FinalizeUnder, 3); }
ZM::LazyStart start{&Start};

const char *const kSpaceNames[] = {"unknown", "gray", "rgb", "ycc", "cmyk", "ycck"};

}  // namespace

// Library calls stay in this function's frame (the shim's setjmp); nothing
// with a destructor lives between the setjmp and the library.
Outcome JpegUnderInit(DCTHandleRef hr, int64_t maxMemory) {
  start.Ensure();
  DCTHandle h = hr->handle;
  JpegUnder u = ZM::NewUntraced<JpegUnderRep>();
  u->handleRef = hr;
  h->under = u;
  DCTParms p = h->parms;
  u->cinfo.err = jpeg_std_error(&u->err);
  u->err.error_exit = &LocalErrorExit;
  u->err.output_message = &LocalOutputMessage;
  u->err.trace_level = 0;
  Note(u, "JpegUnderInit");
  if (setjmp(u->escape) != 0) {
    Outcome o = Failed(u);
    Destroy(u);
    return o;
  }
  jpeg_CreateDecompress(&u->cinfo, JPEG_LIB_VERSION, sizeof(struct jpeg_decompress_struct));
  u->created = true;
  live.fetch_add(1);
  FinalizeOps::EnableFinalization(u, destroyQueue);
  u->cinfo.client_data = u;
  u->cinfo.mem->max_memory_to_use = static_cast<long>(maxMemory);
  u->src.init_source = &InitSource;
  u->src.fill_input_buffer = &FillInputBuffer;
  u->src.skip_input_data = &SkipInputData;
  u->src.resync_to_restart = &jpeg_resync_to_restart;
  u->src.term_source = &TermSource;
  u->src.next_input_byte = reinterpret_cast<const JOCTET *>(h->input->text);
  u->src.bytes_in_buffer = h->input->length;
  u->cinfo.src = &u->src;
  u->startOfFile = true;
  jpeg_read_header(&u->cinfo, TRUE);
  if (u->cinfo.saw_JFIF_marker) Note(u, "saw_JFIF_marker");
  if (u->cinfo.saw_Adobe_marker) Note(u, "saw_Adobe_marker");
  if (u->cinfo.unread_marker) Note(u, "unread_marker");
  // ColorTransform: whether a three-component image is coded as YCbCr (1)
  // or as RGB (0), whatever its markers say.
  if (p->adobe && u->cinfo.num_components == 3) {
    Note(u, "external Adobe transform");
    u->cinfo.jpeg_color_space = p->adobeTransform == 1 ? JCS_YCbCr : JCS_RGB;
    u->cinfo.out_color_space = JCS_RGB;
  }
  u->cinfo.dct_method = p->dctMethod == 1 ? JDCT_IFAST : p->dctMethod == 2 ? JDCT_FLOAT : JDCT_ISLOW;
  jpeg_start_decompress(&u->cinfo);
  char text[80];
  std::snprintf(text, sizeof text, "jpeg_color_space = %d", static_cast<int>(u->cinfo.jpeg_color_space));
  Note(u, text);
  std::snprintf(text, sizeof text, "out_color_space = %d", static_cast<int>(u->cinfo.out_color_space));
  Note(u, text);
  SetConsumed(u);
  return Outcome{};
}

void JpegGetParms(JpegUnder u) {
  DCTParms p = u->handleRef->handle->parms;
  p->width = static_cast<INT>(u->cinfo.output_width);
  p->height = static_cast<INT>(u->cinfo.output_height);
  p->components = u->cinfo.output_components;
  INT cs = static_cast<INT>(u->cinfo.out_color_space);
  p->colorSpace = cs >= 0 && cs <= 5 ? cs : 0;
  p->densityGiven = true;
  p->densityUnit = u->cinfo.density_unit;
  p->xDensity = u->cinfo.X_density;
  p->yDensity = u->cinfo.Y_density;
  p->adobe = u->cinfo.saw_Adobe_marker;
  p->adobeTransform = u->cinfo.Adobe_transform;
  (void)kSpaceNames;
}

Outcome JpegUnderGetRow(JpegUnder u, uint8_t *dst, INT *bytes) {
  *bytes = 0;
  if (!u->created) return Outcome{};
  if (setjmp(u->escape) != 0) {
    Outcome o = Failed(u);
    Destroy(u);
    return o;
  }
  if (u->cinfo.output_scanline < u->cinfo.output_height) {
    u->row[0] = dst;
    jpeg_read_scanlines(&u->cinfo, u->row, 1);
    *bytes = static_cast<INT>(u->cinfo.output_width) * u->cinfo.output_components;
  }
  SetConsumed(u);
  return Outcome{};
}

void JpegUnderDestroy(JpegUnder u) {
  if (u != nullptr) Destroy(u);
}

INT JpegUnderLive() { return live.load(); }

}  // namespace PS2DCTFilterPrivate

extern "C" void ZM_install_PS2DCTFilterPrivateImpl() {
  ZM::DeclareProgram("PS2DCTFilterPrivateImpl", {"PS2DCTFilterPrivate"});
}
extern "C" void ZM_run_PS2DCTFilterPrivateImpl() { PS2DCTFilterPrivate::start.Ensure(); }
