/*
 * Compresses a string into zlib format at the highest level, throwing when zlib reports failure.
 */
#include "hosts/window/PngBest.h"

#include <stdexcept>

#include <zlib.h>

namespace tallybot {

std::string zlibBest(const std::string& data)
{
    // The worst case, to size the buffer; compress2 replaces it with the actual length.
    uLongf size = ::compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                    static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("the picture could not be compressed");
    out.resize(size);
    return out;
}

} // namespace tallybot
