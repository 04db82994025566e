// Build-time generator: turns dist/, config/settings.json and icons/32x32.png into one C++ source
// of constant data, so that the executable reads no file of the tree at run time.
//
//   embed_assets --out FILE.cpp --settings SETTINGS.json --icon ICON.png
//                --board-host HOST --hosting-domain DOMAIN --dist DIR [PAGE...]
//
// PAGE is a path relative to DIR ("index.html"); each becomes the page "/PAGE", Brotli-compressed.

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Options {
  std::string out;
  std::string settings;
  std::string icon;
  std::string board_host;
  std::string hosting_domain;
  std::string dist;
  std::vector<std::string> pages;
};

Options parse_options(int argc, char** argv) {
  Options o;
  std::map<std::string_view, std::string*> flags{
      {"--out", &o.out},
      {"--settings", &o.settings},
      {"--icon", &o.icon},
      {"--board-host", &o.board_host},
      {"--hosting-domain", &o.hosting_domain},
      {"--dist", &o.dist},
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto flag = flags.find(arg);
    if (flag == flags.end()) {
      if (arg.starts_with("--")) throw std::runtime_error("unknown option " + std::string(arg));
      o.pages.emplace_back(arg);
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
    *flag->second = argv[++i];
  }
  for (auto& [name, value] : flags) {
    if (value->empty()) throw std::runtime_error(std::string(name) + " is required");
  }
  return o;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes brotli_compress(const Bytes& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = 16;  // an empty input still needs a stream header
  Bytes out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, out.data())) {
    throw std::runtime_error("brotli encoder failed");
  }
  out.resize(size);
  return out;
}

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
Rgba decode_png(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    throw std::runtime_error(std::string("icon: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error(std::string("icon: ") + image.message);
  }
  return out;
}

// A C++ string literal holding `text` byte for byte (octal escapes keep any byte exact).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_array(std::ostream& os, std::string_view name, const Bytes& bytes) {
  os << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) os << "\n   ";
    os << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  if (bytes.empty()) os << "0";
  os << "\n};\n";
}

// settings.json carries exactly these keys; anything else is a mistake in the file.
struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string page_folder;
  std::vector<std::string> bundle_icons;
  bool global_script_interface = false;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
};

Settings read_settings(const Bytes& file) {
  auto json = nlohmann::json::parse(file.begin(), file.end());
  static constexpr std::string_view kKeys[] = {"productName",
                                               "version",
                                               "identifier",
                                               "pageFolder",
                                               "bundleIcons",
                                               "globalScriptInterface",
                                               "contentSecurityPolicy",
                                               "freezePrototype"};
  for (auto& [key, value] : json.items()) {
    if (std::ranges::find(kKeys, key) == std::end(kKeys)) {
      throw std::runtime_error("settings: unknown key " + key);
    }
  }
  Settings s;
  // at() throws on a missing key and get() on a wrong type: both stop the build.
  s.product_name = json.at("productName").get<std::string>();
  s.version = json.at("version").get<std::string>();
  s.identifier = json.at("identifier").get<std::string>();
  s.page_folder = json.at("pageFolder").get<std::string>();
  s.bundle_icons = json.at("bundleIcons").get<std::vector<std::string>>();
  s.global_script_interface = json.at("globalScriptInterface").get<bool>();
  if (auto& csp = json.at("contentSecurityPolicy"); !csp.is_null()) {
    s.content_security_policy = csp.get<std::string>();
  }
  s.freeze_prototype = json.at("freezePrototype").get<bool>();
  return s;
}

void generate(const Options& o, std::ostream& os) {
  Settings settings = read_settings(read_file(o.settings));
  Bytes png = read_file(o.icon);
  Rgba icon = decode_png(png);
  if (icon.width != 32 || icon.height != 32) throw std::runtime_error("icon: not 32 x 32");

  std::vector<std::string> pages = o.pages;
  for (auto& p : pages) p = "/" + std::filesystem::path(p).generic_string();
  std::ranges::sort(pages);
  if (std::ranges::adjacent_find(pages) != pages.end()) throw std::runtime_error("duplicate page");

  os << std::boolalpha;
  os << "// Generated by tools/embed_assets.cpp. Do not edit.\n\n"
        "#include <cstdint>\n#include <optional>\n#include <span>\n#include <string_view>\n\n"
        "#include \"context/build_settings.hpp\"\n#include \"context/embedded_pages.hpp\"\n"
        "#include \"context/icons.hpp\"\n\n"
        "namespace tuvir::context {\nnamespace {\n\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Bytes compressed =
        brotli_compress(read_file(std::filesystem::path(o.dist) / pages[i].substr(1)));
    write_array(os, "kPage" + std::to_string(i), compressed);
  }
  write_array(os, "kIconPng", png);
  write_array(os, "kIconRgba", icon.pixels);
  os << "\nconstexpr EmbeddedPage kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    os << "    {" << literal(pages[i]) << ", kPage" << i << "},\n";
  }
  if (pages.empty()) os << "    {\"\", {}},\n";
  os << "};\n\n";
  os << "constexpr std::string_view kBundleIconList[] = {\n";
  for (auto& icon_path : settings.bundle_icons) os << "    " << literal(icon_path) << ",\n";
  if (settings.bundle_icons.empty()) os << "    \"\",\n";
  os << "};\n\n}  // namespace\n\n";

  os << "const std::span<const EmbeddedPage> kEmbeddedPages = std::span(kPages).first("
     << pages.size() << ");\n"
     << "const std::span<const std::uint8_t> APP_ICON_PNG = kIconPng;\n"
     << "const std::span<const std::uint8_t> DEFAULT_WINDOW_ICON = kIconRgba;\n\n"
     << "namespace build {\n"
     << "const std::string_view kProductName = " << literal(settings.product_name) << ";\n"
     << "const std::string_view kVersion = " << literal(settings.version) << ";\n"
     << "const std::string_view kIdentifier = " << literal(settings.identifier) << ";\n"
     << "const std::string_view kPageFolder = " << literal(settings.page_folder) << ";\n"
     << "const std::span<const std::string_view> kBundleIcons = std::span(kBundleIconList).first("
     << settings.bundle_icons.size() << ");\n"
     << "const bool kGlobalScriptInterface = " << settings.global_script_interface << ";\n"
     << "const std::optional<std::string_view> kContentSecurityPolicy = "
     << (settings.content_security_policy ? literal(*settings.content_security_policy)
                                          : std::string("std::nullopt"))
     << ";\n"
     << "const bool kFreezePrototype = " << settings.freeze_prototype << ";\n"
     << "const std::string_view kBoardHost = " << literal(o.board_host) << ";\n"
     << "const std::string_view kHostingDomain = " << literal(o.hosting_domain) << ";\n"
     << "}  // namespace build\n\n}  // namespace tuvir::context\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse_options(argc, argv);
    std::ostringstream source;
    generate(options, source);
    std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
    out << source.str();
    out.close();
    if (!out) throw std::runtime_error("cannot write " + options.out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
  }
}
