#pragma once

// Display modes: the platform's mode record and the two calls that list and
// change modes, over a back end that tests can replace.
//
// On an X server with RandR the back end is the server's real modes
// (XRandRModes.h). Elsewhere (offscreen, Wayland) it lists the display's
// current mode only (mode 0, and the current and stored settings), answers
// CDS_TEST with success for that mode alone, and never changes the display.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quendrel::user {

// The ANSI mode record up to dmDisplayFrequency: 124 bytes.
struct DEVMODEA {
    char dmDeviceName[32];
    uint16_t dmSpecVersion;
    uint16_t dmDriverVersion;
    uint16_t dmSize;
    uint16_t dmDriverExtra;
    uint32_t dmFields;
    // Printer fields, or the display's position, orientation and fixed output.
    int16_t dmDeviceFields[8];
    int16_t dmColor;
    int16_t dmDuplex;
    int16_t dmYResolution;
    int16_t dmTTOption;
    int16_t dmCollate;
    char dmFormName[32];
    uint16_t dmLogPixels;
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFlags;
    uint32_t dmDisplayFrequency;
};
static_assert(sizeof(DEVMODEA) == 124);
static_assert(offsetof(DEVMODEA, dmFields) == 40);
static_assert(offsetof(DEVMODEA, dmBitsPerPel) == 104);

inline constexpr uint32_t DM_BITSPERPEL = 0x00040000;
inline constexpr uint32_t DM_PELSWIDTH = 0x00080000;
inline constexpr uint32_t DM_PELSHEIGHT = 0x00100000;
inline constexpr uint32_t DM_DISPLAYFREQUENCY = 0x00400000;

inline constexpr uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;
inline constexpr uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFEu;

inline constexpr uint32_t CDS_UPDATEREGISTRY = 0x1;
inline constexpr uint32_t CDS_TEST = 0x2;
inline constexpr uint32_t CDS_FULLSCREEN = 0x4;

inline constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr int32_t DISP_CHANGE_FAILED = -1;
inline constexpr int32_t DISP_CHANGE_BADMODE = -2;

class DisplayModes {
public:
    virtual ~DisplayModes() = default;
    // Fills the mode's size, depth and rate fields and dmFields; leaves the
    // rest of the record as the caller set it. False past the last mode.
    virtual bool EnumDisplaySettings(uint32_t modeNumber, DEVMODEA& mode) = 0;
    // mode null with flags 0: back to the stored mode.
    virtual int32_t ChangeDisplaySettings(const DEVMODEA* mode, uint32_t flags) = 0;
};

// The current mode of the primary screen, and nothing else.
class CurrentModeOnly : public DisplayModes {
public:
    bool EnumDisplaySettings(uint32_t modeNumber, DEVMODEA& mode) override;
    int32_t ChangeDisplaySettings(const DEVMODEA* mode, uint32_t flags) override;
};

// The back end in use until the returned one is given back (tests).
std::unique_ptr<DisplayModes> ReplaceDisplayModes(std::unique_ptr<DisplayModes> modes);

// deviceName must be null: only the current display is known.
bool EnumDisplaySettingsA(const char* deviceName, uint32_t modeNumber, DEVMODEA* mode);
int32_t ChangeDisplaySettingsA(DEVMODEA* mode, uint32_t flags);

} // namespace quendrel::user
