// The look-alike table: which characters a recogniser confuses in screen fonts.
#include "vision/detect/token_repair.h"

namespace otter::detect {

std::u16string_view lookAlikes(char16_t c) {
  switch (c) {
    case u'0':
      return u"OoQD";
    case u'O':
      return u"0oQD";
    case u'o':
      return u"0O";
    case u'Q':
      return u"O0";
    case u'D':
      return u"O0";
    case u'1':
      return u"lIi";
    case u'l':
      return u"1Ii";
    case u'I':
      return u"l1J";
    case u'J':
      return u"I";
    case u'i':
      return u"l1";
    case u'|':
      return u"lI1";
    case u'!':
      return u"1l";
    case u'5':
      return u"Ss";
    case u'S':
      return u"5s";
    case u's':
      return u"S5";
    case u'$':
      return u"S5";
    case u'8':
      return u"B";
    case u'B':
      return u"8";
    case u'2':
      return u"Zz";
    case u'Z':
      return u"2z";
    case u'z':
      return u"Z2";
    case u'9':
      return u"gq";
    case u'g':
      return u"q9";
    case u'q':
      return u"g9";
    case u'6':
      return u"bG";
    case u'b':
      return u"6h";
    case u'h':
      return u"b";
    case u'G':
      return u"6";
    case u'4':
      return u"A";
    case u'A':
      return u"4";
    case u'c':
      return u"C";
    case u'C':
      return u"c";
    case u'v':
      return u"V";
    case u'V':
      return u"v";
    case u'w':
      return u"W";
    case u'W':
      return u"w";
    case u'x':
      return u"X";
    case u'X':
      return u"x";
    case u'f':
      return u"F";
    case u'F':
      return u"f";
    case u'M':
      return u"N";
    case u'N':
      return u"M";
    case u'@':
      return u"a";
    case u'\u00A5':  // yen sign
      return u"Y";
    default:
      return u"";
  }
}

}  // namespace otter::detect
