#pragma once

#include "vesk_common/result.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixmill::common::hwcodec {

enum class CodecFormat { H264 = 0, H265 = 1, VP8 = 2, VP9 = 3, AV1 = 4 };

// The hardware device types, numbered as the video library that produces
// the configuration numbers them.
enum class HwDeviceType {
    None = 0,
    Vdpau = 1,
    Cuda = 2,
    Vaapi = 3,
    Dxva2 = 4,
    Qsv = 5,
    VideoToolbox = 6,
    D3d11va = 7,
    Drm = 8,
    OpenCl = 9,
    MediaCodec = 10,
    Vulkan = 11,
};

const char* codec_format_name(CodecFormat format);
const char* hw_device_type_name(HwDeviceType type);
std::optional<CodecFormat> codec_format_from_name(std::string_view name);
std::optional<HwDeviceType> hw_device_type_from_name(std::string_view name);

struct CodecInfo {
    std::string name;
    // Never read from or written to JSON; shows only in the debug text.
    std::optional<std::string> mc_name;
    CodecFormat format = CodecFormat::H264;
    std::int32_t priority = 0;
    HwDeviceType hwdevice = HwDeviceType::None;

    friend bool operator==(const CodecInfo&, const CodecInfo&) = default;
};

struct HwCodecConfig {
    std::uint64_t signature = 0;
    std::vector<CodecInfo> ram_encode;
    std::vector<CodecInfo> ram_decode;

    friend bool operator==(const HwCodecConfig&, const HwCodecConfig&) = default;
};

// "HwCodecConfig { signature: 0, ram_encode: [CodecInfo { ... }], ... }".
std::string debug_text(const HwCodecConfig& config);
std::ostream& operator<<(std::ostream& out, const HwCodecConfig& config);

// Reads the JSON text of a configuration: objects (keys in any order,
// unknown keys skipped, a key twice is an error) or arrays of the fields in
// order; formats and device types by name, as a string or as {"NAME": null}.
vesk_common::Result<HwCodecConfig> parse_hwcodec_config(std::string_view text);

// The JSON text: compact for replies, pretty (two blanks per level) for the
// stored file. Keys in declared order; mc_name is never written.
std::string hwcodec_config_to_json(const HwCodecConfig& config, bool pretty);

// <config_dir>/<app_name>_hwcodec.toml
std::filesystem::path hwcodec_file_path(const std::filesystem::path& config_dir,
                                        std::string_view app_name);

// Replaces path with contents: a temporary file in the same folder (mode
// 0600), flushed to disk, renamed over the old file, and the folder flushed,
// so a crash leaves either the old file or the new one. The folder is
// created when missing.
vesk_common::Result<void> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view contents);

// The cached configuration and the flag that one has been set. The cache
// and the flag have locks of their own and no code holds both.
class HwCodecState {
public:
    // Takes the configuration carried by a request. An empty text or "null"
    // stands for the default configuration. A text that cannot be read is
    // dropped with a warning: the previous configuration, its file and the
    // flag stay as they were. Otherwise the configuration is logged, written
    // to the "_hwcodec" file in config_dir, cached, and the flag is set.
    void set_hwcodec_config(std::string_view text, const std::filesystem::path& config_dir,
                            std::string_view app_name);

    // A copy of the cached configuration once one has been set, else none.
    std::optional<HwCodecConfig> get_hwcodec_config() const;
    bool config_set() const;

private:
    mutable std::mutex cache_mutex_;
    std::optional<HwCodecConfig> cache_;
    mutable std::mutex set_mutex_;
    bool set_ = false;
};

// The process-wide state and its operations.
HwCodecState& hwcodec_state();
void set_hwcodec_config(std::string_view text, const std::filesystem::path& config_dir,
                        std::string_view app_name);
std::optional<HwCodecConfig> get_hwcodec_config();

} // namespace pixmill::common::hwcodec
