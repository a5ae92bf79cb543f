/*
 * Loads a whole file into memory and then hands it out line by line. The factories gather the
 * bytes, the constructor cuts them at the first byte 26, and readLine moves one position forward
 * through the rest. The descriptor is closed before the first line is asked for.
 */
#include "platform/TextFile.h"

#include "platform/Failure.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace plenx {

namespace {

// The whole file, or the errno that stopped reading it.
int readAll(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    char chunk[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal can interrupt the read before it delivers a byte; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Kept now, because close may overwrite errno.
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        out.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

} // namespace

TextFileReader::TextFileReader(std::string text) : text_(std::move(text)) {
    const auto eof = text_.find('\x1a');
    if (eof != std::string::npos) {
        text_.resize(eof);
    }
}

TextFileReader TextFileReader::fromText(std::string text) {
    return TextFileReader(std::move(text));
}

TextFileReader TextFileReader::openQuiet(const std::string& path) {
    std::string text;
    if (readAll(path, text) != 0) {
        // A read that fails midway has already appended earlier chunks; they are dropped so that
        // no partial file is seen.
        text.clear();
    }
    return TextFileReader(std::move(text));
}

TextFileReader TextFileReader::open(const std::string& path) {
    std::string text;
    if (const int error = readAll(path, text); error != 0) {
        throw Failure::fromErrno(error);
    }
    return TextFileReader(std::move(text));
}

std::string TextFileReader::readLine() {
    if (atEnd()) {
        return {};
    }
    const auto cr = text_.find('\r', pos_);
    const auto end = cr == std::string::npos ? text_.size() : cr;
    std::string line = text_.substr(pos_, end - pos_);
    // With "ab\r\ncd" the position goes from 0 to 2, then past both end bytes to 4, the "c". A
    // carriage return as the last byte leaves atEnd true, so no extra empty line follows.
    pos_ = end;
    if (pos_ < text_.size()) {
        ++pos_; // the carriage return
        if (pos_ < text_.size() && text_[pos_] == '\n') {
            ++pos_;
        }
    }
    return line;
}

} // namespace plenx
