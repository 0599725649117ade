// The character codes of the standard encoding's 256 bytes, as both
// PostScript levels show a font whose Encoding is StandardEncoding: 32
// (space) for the bytes the encoding leaves undefined.  A table made while
// compiling; header only.
//
//     ImagerTypeface::ZChar c = StdEncodingChars::kTable.codes[byte & 0xFF];
#pragma once

#include "ImagerTypeface.h"

namespace StdEncodingChars {

struct Table {
  ImagerTypeface::ZChar codes[256];
  constexpr Table() : codes{} {
    for (INT i = 0; i < 256; i++) codes[i] = 32;
    for (INT i = 33; i <= 126; i++) codes[i] = static_cast<ImagerTypeface::ZChar>(i);
    for (INT i = 193; i <= 207; i++)
      if (i != 201 && i != 204) codes[i] = static_cast<ImagerTypeface::ZChar>(i);
    constexpr CARD pairs[][2] = {
        {36, 0xA4},    {39, 0xB9},    {45, 0x213E},  {96, 0xA9},    {161, 0xA1},   {162, 0xA2},
        {163, 0xA3},   {164, 0xFDAF}, {165, 0xA5},   {166, 0xEFA2}, {167, 0xA7},   {168, 0x24},
        {169, 0xEF27}, {170, 0xAA},   {171, 0xAB},   {172, 0xEF2A}, {173, 0xEF2B}, {174, 0xF024},
        {175, 0xF025}, {177, 0xEF24}, {178, 0xEF30}, {179, 0xEF31}, {180, 0xB7},   {182, 0xB6},
        {183, 0xEF66}, {184, 0x23B2}, {185, 0xEF28}, {186, 0xBA},   {187, 0xBB},   {188, 0x2144},
        {189, 0xEF41}, {191, 0xBF},   {208, 0xEF25}, {225, 0xE1},   {227, 0xE3},   {232, 0xE8},
        {233, 0xE9},   {234, 0xEA},   {235, 0xEB},   {241, 0xF1},   {245, 0xF5},   {248, 0xF8},
        {249, 0xF9},   {250, 0xFA},   {251, 0xFB},
    };
    for (const auto &p : pairs) codes[p[0]] = static_cast<ImagerTypeface::ZChar>(p[1]);
  }
};

inline constexpr Table kTable{};

}  // namespace StdEncodingChars
