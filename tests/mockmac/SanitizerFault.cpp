// hlv-sanitizer-fault KIND: makes one fault of the kind a sanitizer build must stop at
// (built only with HLV_SANITIZE), so the tests can follow its report to their verdict.
//   overflow   reads a byte past the end of a heap block
//   leak       loses the last reference to a heap block before exiting
//   shift      shifts an int further than it is wide

#include <cstdio>
#include <cstring>

namespace
{
    // Kept out of the optimiser's sight, so each fault happens at run time as written.
    volatile int opaque = 0;
    char* volatile lost = nullptr;
}

int main (int argc, char** argv)
{
    const char* kind = argc > 1 ? argv[1] : "";

    if (std::strcmp (kind, "overflow") == 0)
    {
        const int size = 16 + opaque;
        auto* block = new char[(size_t) size] {};
        std::printf ("%d\n", block[size]);
        delete[] block;
        return 0;
    }

    if (std::strcmp (kind, "leak") == 0)
    {
        lost = new char[32] {};
        lost = nullptr;
        return 0;
    }

    if (std::strcmp (kind, "shift") == 0)
    {
        const int by = 40 + opaque;
        std::printf ("%d\n", 1 << by);
        return 0;
    }

    std::fprintf (stderr, "usage: hlv-sanitizer-fault overflow|leak|shift\n");
    return 2;
}
