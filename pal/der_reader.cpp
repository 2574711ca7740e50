/*
 * Reads DER elements from a bounded byte range. Reader::Next parses one tag and length header,
 * checks that the contents fit, and only then advances past the element; Read and ReadOptional
 * first check the leading tag byte, and ReadWhole also refuses trailing bytes. The reader keeps
 * why it stopped in error_ so callers can map it to a result code. OidToText and OidEquals share
 * one arc walker that decodes base-128 arcs and splits the first into two, and TimeToFileTime
 * turns UTCTime or GeneralizedTime text into 100-ns ticks.
 */
#include "pal/der_reader.h"

#include <cstring>

#include "pal/cert_time_math.h"

namespace pal::der {

// Every failure leaves pos_ where it was and sets error_. Example: bytes 30 82 01 2C give tag
// 0x30, two length bytes, length 0x012C = 300, a header of 4 and encodedSize 304.
bool Reader::Next(Element* out, bool allowHighTag) {
    if (pos_ == end_) return Fail(Error::kEnd);
    const BYTE* start = pos_;
    std::size_t avail = static_cast<std::size_t>(end_ - pos_);
    const BYTE tag = start[0];
    std::size_t tagSize = 1;
    // All five low bits set marks a high tag number whose value follows in extra bytes.
    if ((tag & 0x1F) == 0x1F) {
        if (!allowHighTag) return Fail(Error::kBadTag);  // no structure read here has one
        // Base-128 tag number: continuation bytes carry the top bit; at most four of them.
        while (tagSize < avail && (start[tagSize] & 0x80) != 0 && tagSize < 5) ++tagSize;
        // Input ending before the last tag byte is reported as the end, not as corruption.
        if (tagSize >= avail) return Fail(Error::kEnd);
        // Four continuation bytes with no closing byte make too long a tag number, and a first
        // byte of 0x80 is a leading zero group, which is not the minimal form.
        if (tagSize == 5 || start[1] == 0x80) return Fail(Error::kCorrupt);
        // Counts the closing tag byte, whose top bit is clear.
        ++tagSize;
    }
    if (avail < tagSize + 1) return Fail(Error::kEnd);
    std::size_t header = tagSize + 1;
    // Below 0x80 this byte is the length itself (short form).
    std::size_t length = start[tagSize];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // 0x80 is the indefinite form; more than four length bytes is beyond any input here.
        if (count == 0 || count > 4) return Fail(Error::kCorrupt);
        if (avail < header + count) return Fail(Error::kEnd);
        length = 0;
        // Big-endian: for 82 01 2C the loop yields 0x01, then 0x012C; at most four bytes, so the
        // value fits in 32 bits.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | start[header + i];
        // DER: the shortest form, so no leading zero byte and no long form below 128.
        if (start[header] == 0 || length < 0x80) return Fail(Error::kCorrupt);
        header += count;
    }
    // Written as a subtraction so header plus length cannot overflow; the earlier checks keep
    // header at or below avail.
    if (length > avail - header) return Fail(Error::kEnd);
    out->tag = tag;
    out->encoded = start;
    out->encodedSize = header + length;
    out->contents = start + header;
    out->size = length;
    pos_ = start + header + length;
    return true;
}

// Only the first tag byte is compared, and Next runs with high tags refused, so a tag whose five
// low bits are all set always ends in kBadTag.
bool Reader::Read(BYTE tag, Element* out) {
    if (pos_ == end_) return Fail(Error::kEnd);
    if (*pos_ != tag) return Fail(Error::kBadTag);
    return Next(out);
}

// The end or a different tag is not an error: it returns true with *present false and the reader
// unmoved; only a malformed element that carries tag fails.
bool Reader::ReadOptional(BYTE tag, Element* out, bool* present) {
    *present = false;
    if (pos_ == end_ || *pos_ != tag) return true;
    if (!Next(out)) return false;
    *present = true;
    return true;
}

// error, when given, receives the reader's own reason for a bad element, or kCorrupt when bytes
// follow it.
bool ReadWhole(const BYTE* data, std::size_t size, BYTE tag, Element* out, Error* error) {
    Reader reader(data, size);
    if (!reader.Read(tag, out)) {
        if (error) *error = reader.error();
        return false;
    }
    if (!reader.empty()) {
        if (error) *error = Error::kCorrupt;
        return false;
    }
    return true;
}

namespace {

// Walks the arcs of an OID's contents; visit(arc) per arc. False on a malformed encoding.
template <typename Visit>
bool WalkArcs(const Element& oid, Visit visit) {
    if (oid.size == 0) return false;
    std::uint64_t value = 0;
    bool first = true;
    bool inArc = false;
    for (std::size_t i = 0; i < oid.size; ++i) {
        const BYTE b = oid.contents[i];
        // A group of 0x80 at the start of an arc is a leading zero, which the minimal encoding
        // forbids.
        if (!inArc && b == 0x80) return false;  // non-minimal arc
        // Past 2^57 - 1, seven more bits would not fit in 64, so the arc is refused.
        if (value > (UINT64_MAX >> 7)) return false;
        value = (value << 7) | (b & 0x7F);
        inArc = (b & 0x80) != 0;
        if (inArc) continue;
        if (first) {
            // The first arc packs two: below 40 it is 0.x, below 80 it is 1.x, otherwise 2.x with
            // x = value - 80. Example: 0x2A = 42 gives 1 and 2.
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            if (!visit(top) || !visit(value - top * 40)) return false;
            first = false;
        } else if (!visit(value)) {
            return false;
        }
        value = 0;
    }
    // Contents that end on a byte with the top bit set stop inside an arc.
    return !inArc;
}

}  // namespace

// text is cleared first, so after a failure it may still hold the arcs written before the bad one.
// digits holds one arc's decimal digits in reverse; 24 places cover the 20 digits of any 64-bit
// value.
bool OidToText(const Element& oid, std::string* text) {
    text->clear();
    char digits[24];
    return WalkArcs(oid, [&](std::uint64_t arc) {
        if (!text->empty()) text->push_back('.');
        int n = 0;
        // A do-while loop, so arc 0 still prints one digit.
        do {
            digits[n++] = static_cast<char>('0' + arc % 10);
            arc /= 10;
        } while (arc != 0);
        while (n > 0) text->push_back(digits[--n]);
        return true;
    });
}

// Per arc, parses the next decimal run of text and compares it, with p moving through text in
// step. Example: contents 2A 86 48 86 F7 0D give 1, 2, (6 << 7) | 0x48 = 840 and 113549, and so
// match "1.2.840.113549".
bool OidEquals(const Element& oid, const char* text) {
    const char* p = text;
    bool ok = WalkArcs(oid, [&](std::uint64_t arc) {
        if (p != text) {
            if (*p != '.') return false;
            ++p;
        }
        // Each arc needs at least one digit, so "1..2" fails here.
        if (*p < '0' || *p > '9') return false;
        std::uint64_t parsed = 0;
        const char* start = p;
        while (*p >= '0' && *p <= '9') {
            if (p - start > 19) return false;
            parsed = parsed * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
        }
        return parsed == arc;
    });
    // All of text must be used: text with more arcs than the OID, or with a trailing dot, does not
    // match.
    return ok && *p == '\0';
}

namespace {

// Parses exactly count ASCII digits; *value is untouched on failure, and the caller must ensure
// count bytes can be read.
bool Digits(const BYTE* s, std::size_t count, unsigned* value) {
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

bool TimeToFileTime(const Element& time, std::uint64_t* fileTime) {
    const BYTE* s = time.contents;
    const std::size_t n = time.size;
    std::size_t yearDigits = 0;
    if (time.tag == kUtcTime) {
        yearDigits = 2;
    } else if (time.tag == kGeneralizedTime) {
        yearDigits = 4;
    } else {
        return false;
    }
    // Year, month, day, hour and minute are required; seconds are optional.
    std::size_t at = yearDigits + 8;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // n < at + 1 keeps one byte beyond the minutes, so s[at] can be read; the later length checks
    // keep s[at] readable in the same way.
    if (n < at + 1 || !Digits(s, yearDigits, &year)) return false;
    const BYTE* r = s + yearDigits;
    if (!Digits(r, 2, &month) || !Digits(r + 2, 2, &day) || !Digits(r + 4, 2, &hour) || !Digits(r + 6, 2, &minute))
        return false;
    if (s[at] >= '0' && s[at] <= '9') {
        // Requiring at + 3 also keeps one byte after the seconds for the fraction or the zone.
        if (n < at + 3 || !Digits(s + at, 2, &second)) return false;
        at += 2;
        // A fraction of a second (GeneralizedTime only): at least one digit, then dropped.
        if (yearDigits == 4 && s[at] == '.') {
            const std::size_t digits = ++at;
            while (at < n && s[at] >= '0' && s[at] <= '9') ++at;
            // A dot with no digits is refused, and so is a fraction that runs to the end; at == n
            // would otherwise let the zone check read past the input.
            if (at == digits || at == n) return false;
        }
    }
    if (yearDigits == 2) year += year >= 50 ? 1900 : 2000;  // RFC 5280's window
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > timemath::DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    // The zone: Z, or an offset from UTC of at most 12 hours that is taken off.
    std::int64_t offset = 0;
    if (s[at] == 'Z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        unsigned offsetHours = 0, offsetMinutes = 0;
        if (n < at + 5 || !Digits(s + at + 1, 2, &offsetHours) || !Digits(s + at + 3, 2, &offsetMinutes) ||
            offsetHours > 12 || offsetMinutes > 59)
            return false;
        // The offset is subtracted below, so +0130 takes 5400 seconds off local time to reach UTC.
        offset = static_cast<std::int64_t>(offsetHours * 3600 + offsetMinutes * 60);
        if (s[at] == '-') offset = -offset;
        at += 5;
    } else {
        return false;
    }
    if (at != n) return false;
    const std::int64_t days = timemath::DaysFromCivil(year, month, day) + timemath::kDays1601To1970;
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    // An offset can push a time in the first hours of 1601 below zero, which has no FILETIME
    // value.
    if (seconds < 0) return false;
    *fileTime = static_cast<std::uint64_t>(seconds) * timemath::kTicksPerSecond;
    return true;
}

}  // namespace pal::der
