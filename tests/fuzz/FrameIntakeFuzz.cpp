// The frame intake fed one stream in random chunks, against a reference model
// that works on a plain string: what each read event hands on (frames in order,
// or one empty pass), which frames fail, reads that arrive while a frame is in
// hand (nested), and the limit on an unfinished frame, nested reads included. Whatever the
// chunking, every frame of the stream is handed on once, in order.
#include "platform/Failure.h"
#include "protocol/Frame.h"
#include "protocol/FrameIntake.h"
#include "tests/fuzz/FuzzCheck.h"

#include <deque>
#include <vector>

namespace {

using Handed = std::vector<std::string>;

struct Read {
    std::string bytes;
    Handed handed;
    bool overflow = false;
};

// Frame texts starting with these make the step fail, or bring the next read
// in while the frame is in hand.
constexpr char kFail = 'X';
constexpr char kNest = 'N';

// The intake's rule, the slow obvious way.
class Model {
public:
    explicit Model(std::size_t limit) : limit_(limit) {}

    // Runs one outer read event over `reads` (nested ones consumed from it).
    void receive(std::deque<Read*>& reads) {
        Read& read = *reads.front();
        reads.pop_front();
        buf_ += read.bytes;
        bool any = false;
        std::string text;
        while (take(text)) {
            any = true;
            read.handed.push_back(text);
            if (!text.empty() && text.front() == kNest && !reads.empty()) {
                Read& nested = *reads.front();
                reads.pop_front();
                buf_ += nested.bytes;
                nested.overflow = overflows();
            }
        }
        if (!any) {
            read.handed.push_back("");
        }
        read.overflow = overflows();
    }

private:
    // The unfinished frame, from the first "<" after the last ">", past the
    // limit: everything held is dropped.
    bool overflows() {
        const auto gt = buf_.rfind('>');
        const auto lt = buf_.find('<', gt == std::string::npos ? 0 : gt + 1);
        const bool over = lt != std::string::npos && buf_.size() - lt > limit_;
        if (over) {
            buf_.clear();
        }
        return over;
    }

    bool take(std::string& text) {
        const auto lt = buf_.find('<');
        buf_.erase(0, lt == std::string::npos ? buf_.size() : lt);
        const auto gt = buf_.find('>');
        if (buf_.empty() || gt == std::string::npos) {
            return false;
        }
        text = buf_.substr(1, gt - 1);
        buf_.erase(0, gt + 1);
        return true;
    }

    std::string buf_;
    std::size_t limit_;
};

// A well-formed stream: frame texts cut from the input, with no bracket inside.
std::string validStream(plenx::fuzz::Bytes& in, std::vector<std::string>& texts) {
    std::string stream;
    while (!in.empty()) {
        std::string text = in.text(40);
        for (char& c : text) {
            if (c == '<' || c == '>') {
                c = ' ';
            }
        }
        stream += plenx::makeFrame(text);
        texts.push_back(std::move(text));
    }
    return stream;
}

std::vector<Read> chunk(const std::string& stream, std::uint32_t seed, unsigned maxChunk) {
    std::vector<Read> reads;
    std::size_t at = 0;
    do {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t n = (seed >> 8) % (maxChunk + 1); // 0: a read with no bytes
        reads.push_back({stream.substr(at, n), {}, false});
        at += std::min(n, stream.size() - at);
    } while (at < stream.size());
    return reads;
}

Handed framesOf(const std::vector<Read>& reads) {
    Handed frames;
    for (const auto& r : reads) {
        frames.insert(frames.end(), r.handed.begin(), r.handed.end());
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plenx::fuzz::Bytes in(data, size);
    const std::uint8_t mode = in.byte();
    const bool valid = mode & 1;
    const std::size_t limit = (mode & 2) ? 8 + in.byte() : plenx::FrameIntake::kMaxPendingFrame;
    const unsigned maxChunk = 1u << (in.byte() % 12);
    const auto seed = static_cast<std::uint32_t>(in.int32());

    std::vector<std::string> texts;
    const std::string stream = valid ? validStream(in, texts) : in.rest();

    std::vector<Read> expected = chunk(stream, seed, maxChunk);
    std::vector<Read> actual = expected;
    {
        Model model(limit);
        std::deque<Read*> queue;
        for (auto& r : expected) {
            queue.push_back(&r);
        }
        while (!queue.empty()) {
            model.receive(queue);
        }
    }

    std::deque<Read*> queue;
    for (auto& r : actual) {
        queue.push_back(&r);
    }
    Read* current = nullptr;
    std::size_t failures = 0;
    plenx::FrameIntake* self = nullptr;
    plenx::FrameIntake intake(
        [&](const std::string& text) {
            current->handed.push_back(text);
            if (!text.empty() && text.front() == kNest && !queue.empty()) {
                Read* nested = queue.front();
                queue.pop_front();
                nested->overflow =
                    self->receive(nested->bytes) == plenx::FrameIntake::Result::Overflow;
            }
            if (!text.empty() && text.front() == kFail) {
                throw plenx::Failure::invalidInteger(text);
            }
        },
        [&](const std::exception& failure) {
            FUZZ_CHECK(std::string(failure.what()).find(kFail) == 1);
            ++failures;
        },
        limit);
    self = &intake;
    while (!queue.empty()) {
        current = queue.front();
        queue.pop_front();
        current->overflow = intake.receive(current->bytes) == plenx::FrameIntake::Result::Overflow;
        FUZZ_CHECK(!intake.running());
        FUZZ_CHECK(intake.pending() <= limit);
    }

    std::size_t failing = 0;
    bool overflowed = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(actual[i].handed == expected[i].handed);
        FUZZ_CHECK(actual[i].overflow == expected[i].overflow);
        overflowed |= expected[i].overflow;
        for (const auto& text : expected[i].handed) {
            failing += !text.empty() && text.front() == kFail;
        }
    }
    FUZZ_CHECK(failures == failing);

    // The chunking never changes which frames arrive: one read of the whole
    // stream hands on the same non-empty frames in the same order.
    if (!overflowed) {
        std::vector<Read> whole{{stream, {}, false}};
        std::deque<Read*> one{&whole[0]};
        Model(limit).receive(one);
        auto nonEmpty = [](Handed h) {
            std::erase(h, std::string());
            return h;
        };
        FUZZ_CHECK(nonEmpty(framesOf(expected)) == nonEmpty(whole[0].handed));
        if (valid && !texts.empty()) {
            FUZZ_CHECK(whole[0].handed == texts);
        }
    }
    return 0;
}
