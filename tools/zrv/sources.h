// The kinds of PictureSource that PictureSource::Open chooses between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media.h"
#include "tool.h"

namespace zrv::tool {

// Any video file libav reads, and y4m streams the y4m source does not take.
// `stdinHeader`: the first line of standard input, which Open has read.
std::unique_ptr<PictureSource> OpenLibavSource(const std::string& path, int threads, bool y4m,
                                               bool keepGoing, const std::string& stdinHeader);

// y4m of 8-bit 4:2:0 pictures of an even size: the header line of a y4m
// stream (with its newline) that OpenY4mSource reads, and its size and rate;
// false for those libav reads.
bool Y4mSourceTakes(const std::string& line, int* w, int* h, Rate* rate);
// `fd` stands just past the header line of `headerBytes` bytes.
std::unique_ptr<PictureSource> OpenY4mSource(int fd, const std::string& path, int64_t headerBytes,
                                             int w, int h, Rate rate, bool keepGoing,
                                             const PictureInfo& info);

// `recover`: an AVI file the demuxer refuses counts too where its headers
// name the codec's FourCC.
bool HoldsZrvdStream(const std::string& path, bool recover);
// An AVI file of the codec's stream, decoded into the family's layout.
std::unique_ptr<PictureSource> OpenZrvdSource(const std::string& path, bool keepGoing);

}  // namespace zrv::tool
