#include "platform/user/XRandRModes.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/user/RunOnExit.h"

// Last: Xlib's macros (None, Status, Bool ...) would collide with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace quendrel::user {

namespace {

struct ModeEntry {
    RRMode id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frequency = 0;
};

uint32_t Frequency(const XRRModeInfo& mode)
{
    if (mode.hTotal == 0 || mode.vTotal == 0)
        return 0;
    return static_cast<uint32_t>(std::lround(static_cast<double>(mode.dotClock) / (mode.hTotal * mode.vTotal)));
}

class XRandRModes : public DisplayModes {
public:
    XRandRModes(Display* display, RROutput output, std::string outputName)
        : display_(display)
        , root_(DefaultRootWindow(display))
        , output_(output)
        , outputName_(std::move(outputName))
        , bitsPerPixel_(DefaultDepth(display, DefaultScreen(display)) >= 24 ? 32u
                                                                            : static_cast<uint32_t>(DefaultDepth(display, DefaultScreen(display))))
    {
    }

    ~XRandRModes() override
    {
        if (stored_)
            ChangeDisplaySettings(nullptr, 0);
        XCloseDisplay(display_);
    }

    bool EnumDisplaySettings(uint32_t modeNumber, DEVMODEA& mode) override
    {
        const std::vector<ModeEntry> modes = Modes();
        std::optional<ModeEntry> entry;
        if (modeNumber == ENUM_CURRENT_SETTINGS || (modeNumber == ENUM_REGISTRY_SETTINGS && !stored_)) {
            entry = Find(modes, CurrentMode());
        } else if (modeNumber == ENUM_REGISTRY_SETTINGS) {
            entry = stored_->mode;
        } else if (modeNumber < modes.size()) {
            entry = modes[modeNumber];
        }
        if (!entry)
            return false;
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
        mode.dmBitsPerPel = bitsPerPixel_;
        mode.dmPelsWidth = entry->width;
        mode.dmPelsHeight = entry->height;
        mode.dmDisplayFlags = 0;
        mode.dmDisplayFrequency = entry->frequency;
        return true;
    }

    int32_t ChangeDisplaySettings(const DEVMODEA* mode, uint32_t flags) override
    {
        if (mode == nullptr) {
            if (!stored_)
                return DISP_CHANGE_SUCCESSFUL;
            const bool restored = SetMode(stored_->mode, stored_->screenWidth, stored_->screenHeight);
            if (restored) {
                stored_->watch->Dismiss();
                stored_.reset();
            }
            return restored ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
        }
        const std::optional<ModeEntry> wanted = Matching(*mode);
        if (!wanted)
            return DISP_CHANGE_BADMODE;
        if ((flags & CDS_TEST) != 0 || wanted->id == CurrentMode())
            return DISP_CHANGE_SUCCESSFUL;
        if (!stored_) {
            const std::optional<ModeEntry> before = Find(Modes(), CurrentMode());
            if (!before)
                return DISP_CHANGE_FAILED;
            Stored stored;
            stored.mode = *before;
            stored.screenWidth = static_cast<uint32_t>(DisplayWidth(display_, DefaultScreen(display_)));
            stored.screenHeight = static_cast<uint32_t>(DisplayHeight(display_, DefaultScreen(display_)));
            char modeId[32];
            std::snprintf(modeId, sizeof modeId, "0x%lx", static_cast<unsigned long>(before->id));
            const std::string screenSize = std::to_string(stored.screenWidth) + "x" + std::to_string(stored.screenHeight);
            // Started before the change: a program that dies right after it still gives the mode back.
            stored.watch = std::make_unique<RunOnExit>(std::vector<std::string>{
                "xrandr", "--output", outputName_, "--mode", modeId, "--fb", screenSize});
            stored_ = std::move(stored);
        }
        return SetMode(*wanted, wanted->width, wanted->height) ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
    }

private:
    struct Stored {
        ModeEntry mode;
        uint32_t screenWidth = 0;
        uint32_t screenHeight = 0;
        std::unique_ptr<RunOnExit> watch;
    };

    // The output's modes, in the server's order.
    std::vector<ModeEntry> Modes()
    {
        std::vector<ModeEntry> modes;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
        if (resources == nullptr)
            return modes;
        if (XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_)) {
            for (int i = 0; i < output->nmode; ++i) {
                for (int j = 0; j < resources->nmode; ++j) {
                    const XRRModeInfo& info = resources->modes[j];
                    if (info.id == output->modes[i])
                        modes.push_back({info.id, info.width, info.height, Frequency(info)});
                }
            }
            XRRFreeOutputInfo(output);
        }
        XRRFreeScreenResources(resources);
        return modes;
    }

    RRMode CurrentMode()
    {
        RRMode mode = 0;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
        if (resources == nullptr)
            return mode;
        if (XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_)) {
            if (output->crtc != 0) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, output->crtc)) {
                    mode = crtc->mode;
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(output);
        }
        XRRFreeScreenResources(resources);
        return mode;
    }

    static std::optional<ModeEntry> Find(const std::vector<ModeEntry>& modes, RRMode id)
    {
        for (const ModeEntry& mode : modes)
            if (mode.id == id)
                return mode;
        return std::nullopt;
    }

    // The first mode with every field the record names; the current one wins a tie.
    std::optional<ModeEntry> Matching(const DEVMODEA& asked)
    {
        if ((asked.dmFields & DM_BITSPERPEL) != 0 && asked.dmBitsPerPel != bitsPerPixel_)
            return std::nullopt;
        const auto fits = [&](const ModeEntry& mode) {
            return ((asked.dmFields & DM_PELSWIDTH) == 0 || asked.dmPelsWidth == mode.width)
                   && ((asked.dmFields & DM_PELSHEIGHT) == 0 || asked.dmPelsHeight == mode.height)
                   && ((asked.dmFields & DM_DISPLAYFREQUENCY) == 0 || asked.dmDisplayFrequency == mode.frequency);
        };
        const std::vector<ModeEntry> modes = Modes();
        if (const std::optional<ModeEntry> current = Find(modes, CurrentMode()); current && fits(*current))
            return current;
        for (const ModeEntry& mode : modes)
            if (fits(mode))
                return mode;
        return std::nullopt;
    }

    // The output's CRTC takes the mode; the screen grows before and shrinks after it.
    bool SetMode(const ModeEntry& mode, uint32_t screenWidth, uint32_t screenHeight)
    {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
        if (resources == nullptr)
            return false;
        bool done = false;
        XRROutputInfo* output = XRRGetOutputInfo(display_, resources, output_);
        XRRCrtcInfo* crtc = output != nullptr && output->crtc != 0 ? XRRGetCrtcInfo(display_, resources, output->crtc)
                                                                   : nullptr;
        if (crtc != nullptr) {
            const int screen = DefaultScreen(display_);
            const auto width = static_cast<uint32_t>(DisplayWidth(display_, screen));
            const auto height = static_cast<uint32_t>(DisplayHeight(display_, screen));
            const double mmPerPixelX = static_cast<double>(DisplayWidthMM(display_, screen)) / width;
            const double mmPerPixelY = static_cast<double>(DisplayHeightMM(display_, screen)) / height;
            const auto resize = [&] {
                XRRSetScreenSize(display_, root_, static_cast<int>(screenWidth), static_cast<int>(screenHeight),
                                 static_cast<int>(std::lround(screenWidth * mmPerPixelX)),
                                 static_cast<int>(std::lround(screenHeight * mmPerPixelY)));
            };
            const bool grows = screenWidth > width || screenHeight > height;
            if (grows)
                resize();
            done = XRRSetCrtcConfig(display_, resources, output->crtc, CurrentTime, crtc->x, crtc->y, mode.id,
                                    crtc->rotation, crtc->outputs, crtc->noutput)
                   == RRSetConfigSuccess;
            if (done && !grows && (screenWidth != width || screenHeight != height))
                resize();
            XSync(display_, False);
            XRRFreeCrtcInfo(crtc);
        }
        if (output != nullptr)
            XRRFreeOutputInfo(output);
        XRRFreeScreenResources(resources);
        return done;
    }

    Display* display_;
    Window root_;
    RROutput output_;
    std::string outputName_;
    uint32_t bitsPerPixel_;
    std::optional<Stored> stored_;
};

} // namespace

std::unique_ptr<DisplayModes> OpenXRandRModes()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || (major == 1 && minor < 2) || major < 1) {
        XCloseDisplay(display);
        return nullptr;
    }
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) {
        XCloseDisplay(display);
        return nullptr;
    }
    // The primary output, or else the first connected one that shows something.
    RROutput chosen = XRRGetOutputPrimary(display, root);
    std::string name;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr)
            continue;
        const bool usable = output->connection == RR_Connected && output->crtc != 0;
        if ((chosen != 0 && resources->outputs[i] == chosen) || (chosen == 0 && usable && name.empty())) {
            chosen = resources->outputs[i];
            name.assign(output->name, static_cast<size_t>(output->nameLen));
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    if (chosen == 0 || name.empty()) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<XRandRModes>(display, chosen, std::move(name));
}

} // namespace quendrel::user
