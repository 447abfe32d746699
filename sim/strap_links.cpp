#include "sim/strap_links.h"

namespace sim {

namespace {
constexpr unsigned kLinkAInput = 12, kLinkADrive = 13;
constexpr unsigned kLinkBInput = 14, kLinkBDrive = 18;
} // namespace

StrapLinks::StrapLinks(Pio& piob) : piob_(piob)
{
    piob_.addListener(kLinkADrive, [this](unsigned, bool) { update(kLinkAInput); });
    piob_.addListener(kLinkBDrive, [this](unsigned, bool) { update(kLinkBInput); });
}

void StrapLinks::fitLinkA(bool fitted)
{
    linkA_ = fitted;
    update(kLinkAInput);
}

void StrapLinks::fitLinkB(bool fitted)
{
    linkB_ = fitted;
    update(kLinkBInput);
}

void StrapLinks::setVariantLine(unsigned line, bool grounded)
{
    if (grounded)
        grounded_ |= 1u << line;
    else
        grounded_ &= ~(1u << line);
    update(line);
}

void StrapLinks::setVariant(unsigned variant)
{
    for (unsigned bit = 0; bit < 3; ++bit)
        setVariantLine(21 + bit, ((variant >> bit) & 1u) == 0);
}

void StrapLinks::holdLow(unsigned line, bool held)
{
    if (held)
        held_ |= 1u << line;
    else
        held_ &= ~(1u << line);
    update(line);
}

void StrapLinks::update(unsigned line)
{
    uint32_t bit = 1u << line;
    if ((held_ | grounded_) & bit) {
        driving_ |= bit;
        piob_.driveExternal(line, false);
        return;
    }
    bool linked = (line == kLinkAInput && linkA_) || (line == kLinkBInput && linkB_);
    if (linked) {
        // The link is a wire: the driving line's level reaches the input.
        unsigned from = line == kLinkAInput ? kLinkADrive : kLinkBDrive;
        driving_ |= bit;
        piob_.driveExternal(line, piob_.level(from));
        return;
    }
    // An open link or strap is no wire at all: whatever else drives the
    // line (a test, another model) keeps it.
    if (driving_ & bit)
        piob_.releaseExternal(line);
    driving_ &= ~bit;
}

} // namespace sim
