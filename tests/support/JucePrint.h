#pragma once

// Readable GoogleTest output for the JUCE values the view tests compare.

#include <juce_graphics/juce_graphics.h>

#include <ostream>

namespace juce
{
inline void PrintTo (const Rectangle<int>& r, std::ostream* os)      { *os << "(" << r.toString() << ")"; }
inline void PrintTo (const Colour& c, std::ostream* os)              { *os << "0x" << c.toString(); }
inline void PrintTo (const Justification& j, std::ostream* os)       { *os << "justification " << j.getFlags(); }
inline void PrintTo (const StringArray& a, std::ostream* os)         { *os << "[" << a.joinIntoString (", ") << "]"; }
} // namespace juce
