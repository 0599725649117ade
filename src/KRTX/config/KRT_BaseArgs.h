// Kernel switches and argument templates.
//
// Each party of the command line (the kernel and its applications) declares
// the switches it understands in a template list.  From the templates the
// kernel checks the command line, divides it among the parties, answers
// parameter queries, prints usage lines and splits command texts into words.
//
// Argument doc grammar, one item per parameter, items separated by spaces:
//   "["            every following parameter is optional;
//   name | #name   a word or (with "#") a number parameter;
//   name (...)     the text up to the first "|" or ")" is the default; a
//                  list with "|" names the allowed values of a word parameter.
// An empty doc means no parameter.  A malformed doc (a "[" or "#" at the end,
// a list without ")", a "|" for a number) makes checks fail with -ENOSYS.
//
// Numbers are decimal, octal with a leading 0 or hexadecimal with 0x, may be
// followed by spaces only, and must fit in 32 signed bits.
#pragma once

#include <cstddef>
#include "KRT_StdDefs.h"

// A template row: name (with its leading "-"), argument doc, help.  A row
// whose doc is null is an alias; its help names the row it stands for.  A list
// ends with a row whose name is null.
struct KRT_BaseArgs_Template {
  const char *name;
  const char *argDoc;
  const char *help;
};

extern KRT_BaseArgs_Template KRT_Base_defaultArgsTemplates[];
extern KRT_BaseArgs_Template *KRT_Base_krtArgsTemplates;
extern KRT_BaseArgs_Template KRT_Base_nullTemplates[];
extern KRT_BaseArgs_Template KRT_CmdsMain_initialCommandsTemplates[];

// The row whose name equals name, the leading "-" of both ignored (one "-" of
// name is dropped).  Aliases are followed to the row they name; an alias to
// an unknown name, or a cycle of aliases, gives null.
KRT_BaseArgs_Template *KRT_BaseArgs_GetTemplatePtr(const char *name,
                                                   KRT_BaseArgs_Template *list);

// Checks the switch argv[0] and its parameters against its template.
// Returns the number of words they take (>= 1), -EINVAL (unknown switch,
// missing, surplus or bad parameter) or -ENOSYS (malformed doc).  *used gets
// the number of words accepted (0 for an unknown switch), *row the template.
KRT_Res KRT_BaseArgs_CheckFirst(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                                int *used, KRT_BaseArgs_Template **row);

// Divides argv among list and the rest.  A word with a template and the
// following words up to the next word beginning with "-" go to claimed, the
// other words to rest (when rest is given).  The first failed check, or the
// first unknown word when rest is null, is reported in errBuf (at most
// errLen - 1 characters and a NUL) and gives -EINVAL.  claimed and rest must
// hold argc entries; the words are copied as pointers, in order.
KRT_Res KRT_BaseArgs_Partition(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                               int *nClaimed, char **claimed, int *nRest, char **rest,
                               char *errBuf, size_t errLen);

// The n-th parameter (n = 0: the switch itself) of the switch "-" name in
// argv; with useDefault the template's default stands in when the parameter
// is absent.  The text goes to text (at most textLen - 1 characters and a
// NUL), the number to *number.  Returns 0; -EINVAL (no template, or not a
// number when one is asked for); -ERANGE (no value); -ENOMEM (text cut).
KRT_Res KRT_BaseArgs_Get(int argc, char *const *argv, KRT_BaseArgs_Template *list,
                         const char *name, int n, int useDefault, char *text, size_t textLen,
                         int32_t *number);

// The default of row's n-th parameter (aliases resolved through list) into
// buf.  Returns 0; -EINVAL (that parameter has no default); -ERANGE (n is 0
// or beyond the parameters); -ENOSYS (malformed doc); -ENOMEM (buf too small).
KRT_Res KRT_BaseArgs_GetDefault(KRT_BaseArgs_Template *row, int n, KRT_BaseArgs_Template *list,
                                char *buf, size_t bufLen);

// "name-without-dash doc  {help}", with " {alias for %s}" for an alias.
// Returns 0, -ENOMEM (buf null, len < 1 or the text was cut) or -EINVAL
// (unknown name).
KRT_Res KRT_BaseArgs_GetUsageMsg(const char *name, KRT_BaseArgs_Template *list, char *buf,
                                 size_t len);

// Calls proc(row, datum) for every row; returns 0 or proc's first negative result.
typedef KRT_Res (*KRT_BaseArgs_EnumProc)(KRT_BaseArgs_Template *row, void *datum);
KRT_Res KRT_BaseArgs_EnumerateTemplates(KRT_BaseArgs_Template *list, KRT_BaseArgs_EnumProc proc,
                                        void *datum);

// Every row of list named exactly like a row of overrides takes that row's
// argument doc.  A name missing from list gives -EINVAL (the rows before it
// are changed).  Null lists do nothing.
KRT_Res KRT_BaseArgs_OverrideTemplateDefaults(KRT_BaseArgs_Template *overrides,
                                              KRT_BaseArgs_Template *list);

// Splits text into words separated by white space; a word that begins with a
// double quote runs to the next double quote, without the quotes.  The word
// pointers are stored from the start of buf (followed by a null pointer when
// there is room), the characters from an offset of bufLen - (length + 1)
// rounded down to a multiple of 4.  Returns the number of words; -ENOMEM
// (buf too small for the text or the pointers); -EINVAL (a quote not closed).
KRT_Res KRT_BaseArgs_Tokenize(const char *text, char *buf, size_t bufLen);

// Start data: the process's command line, its name and the kernel's own
// switches (the words the kernel templates claimed).
extern int KRT_Base_startArgc;
extern char **KRT_Base_startArgv;
extern const char *KRT_Base_krtCmdName;
extern int KRT_Base_krtNArgs;
extern char **KRT_Base_krtArgs;

// Queries over the kernel's own switches (defaults stand in for absent
// parameters).  TestKRTArg: 1 when the switch is present, else 0.
// GetKRTArgString: the n-th parameter's text or its default, or null.
// GetKRTArgNum: the n-th parameter or its default as a number, or -1 when
// there is none or it is not a number.
int KRT_Base_TestKRTArg(const char *name);
const char *KRT_Base_GetKRTArgString(const char *name, int n);
int32_t KRT_Base_GetKRTArgNum(const char *name, int n);
