// Memory of a PDF conversion: the real engine converts two PDFs made here with cairo and
// the peak resident memory of its process is printed, one line each:
//   - one page of 46,000 × 46,000 points (a file of about a kilobyte), limit 300 MB;
//   - 1,000 pages that all show the same photograph, limit 150 MB.
// Exits 1 when a conversion fails or goes over its limit.
//   bench_pdf [pages]   (default 1000; TARNO_SIDECAR picks the engine)

#include <cairo-pdf.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "child_peak.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kPosterSide = 46'000;
constexpr double kPosterLimitMb = 300;
constexpr double kSharedLimitMb = 150;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_pdf: %s\n", what.c_str());
  std::exit(2);
}

// One overload for each cairo type lets both smart pointers share this deleter. Below, each
// surface is declared before its context, so the context is destroyed first.
struct Deleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter>;
using Context = std::unique_ptr<cairo_t, Deleter>;

void text(cairo_t* cr, double x, double y, const std::string& line) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, line.c_str());
}

// Puts six lines at heights 23,000 to 23,070 and a disc centred at 23,300, leaving the rest of the
// page blank. The page is huge in points but has almost nothing to draw, so memory that grows with
// page area shows up.
void write_poster(const fs::path& path) {
  Surface surface(cairo_pdf_surface_create(path.c_str(), kPosterSide, kPosterSide));
  Context cr(cairo_create(surface.get()));
  cairo_set_font_size(cr.get(), 11);
  for (int i = 0; i < 6; ++i)
    text(cr.get(), 200, kPosterSide / 2 + 14 * i, fmt::format("Line {} of the poster tells of the harbour at night.", i + 1));
  cairo_set_source_rgb(cr.get(), 0.85, 0.1, 0.1);
  cairo_arc(cr.get(), 600, kPosterSide / 2 + 300, 120, 0, 6.2832);
  cairo_fill(cr.get());
  cairo_surface_finish(surface.get());
}

// A photograph of many colours, the same one on every page at the same place.
void write_shared(const fs::path& path, int pages) {
  Surface photo(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 400));
  cairo_surface_flush(photo.get());
  // A fixed seed gives the same pixels on every run, and the noise leaves compression little to
  // gain. Unsigned arithmetic wraps by definition, so the multiplication may overflow.
  unsigned state = 7;
  auto* data = cairo_image_surface_get_data(photo.get());
  const int stride = cairo_image_surface_get_stride(photo.get());
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      state = state * 1103515245u + 12345u;
      const std::uint32_t px = (state >> 8) & 0xffffff;
      // Rows are addressed by cairo's stride, in bytes, which may be larger than the 2,400 bytes
      // that 600 pixels take.
      std::memcpy(data + y * stride + x * 4, &px, 4);
    }
  // Tells cairo that the pixels were changed behind its back; together with the flush above it
  // brackets direct access to the image data.
  cairo_surface_mark_dirty(photo.get());

  Surface surface(cairo_pdf_surface_create(path.c_str(), 595, 842));
  Context cr(cairo_create(surface.get()));
  cairo_set_font_size(cr.get(), 11);
  for (int p = 1; p <= pages; ++p) {
    for (int i = 0; i < 8; ++i)
      text(cr.get(), 72, 120 + 14 * i,
           fmt::format("Page {} line {}: the keeper climbed the stair as the gulls wheeled over the water.", p, i + 1));
    // Without save and restore the shift and scale would build up from page to page. At 0.6 the
    // picture covers 360 by 240 points, from height 300 to 540, clear of the text that ends at
    // 218.
    cairo_save(cr.get());
    cairo_translate(cr.get(), 72, 300);
    cairo_scale(cr.get(), 0.6, 0.6);
    cairo_set_source_surface(cr.get(), photo.get(), 0, 0);
    cairo_paint(cr.get());
    cairo_restore(cr.get());
    cairo_show_page(cr.get());
  }
  cairo_surface_finish(surface.get());
}

struct Run {
  nlohmann::json reply;
  double peak_mb = 0;
  double seconds = 0;
};

// The engine's standard output goes to a file that the parent reads once the child has ended. Both
// conversions use the same reply.json, which opening for writing empties first.
Run convert(const fs::path& engine, const fs::path& pdf, const fs::path& work) {
  const fs::path out = work / "reply.json";
  const bench::ChildRun child = bench::run_in_child([&] {
    ::setenv("XDG_RUNTIME_DIR", work.c_str(), 1);
    ::setenv("TARNO_STATE_DB", (work / "data/state.db").c_str(), 1);
    const std::string out_path = out.string();
    // Redirected before execl, because open descriptors carry over into the new program.
    if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen("/dev/null", "w", stderr)) std::_Exit(127);
    ::execl(engine.c_str(), engine.c_str(), "convert-pdf", pdf.c_str(), "--no-hyphen-repair", nullptr);
  });
  Run run;
  run.peak_mb = child.peak_mb;
  run.seconds = child.seconds;
  std::ifstream in(out);
  // Empty or broken output gives a discarded value instead of an exception, and main then reports
  // the case as failed.
  run.reply = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  // atoi gives 0 for text that is not a number, so this catches that as well as zero and negative
  // counts.
  if (pages <= 0) die("pages must be a positive number");
  const char* override_engine = std::getenv("TARNO_SIDECAR");
  // An empty TARNO_SIDECAR counts as unset.
  const fs::path engine = override_engine && *override_engine ? fs::path(override_engine) : fs::path(TARNO_ENGINE_BIN);
  char name[] = "/tmp/bench-pdf-XXXXXX";
  if (!::mkdtemp(name)) die("no temp folder");
  const fs::path work = name;
  // convert points the engine's state database into this folder.
  fs::create_directories(work / "data");

  struct Case {
    std::string label;
    fs::path pdf;
    double limit_mb;
  };
  const Case cases[] = {
      {"one 46,000 x 46,000 pt page", work / "poster.pdf", kPosterLimitMb},
      {fmt::format("{} pages sharing one picture", pages), work / "shared.pdf", kSharedLimitMb},
  };
  write_poster(cases[0].pdf);
  write_shared(cases[1].pdf, pages);

  bool within = true;
  for (const Case& c : cases) {
    const Run run = convert(engine, c.pdf, work);
    // The object test comes first because value throws on anything else, including a discarded
    // reply.
    const bool ok = run.reply.is_object() && run.reply.value("ok", false);
    std::error_code ec;
    const auto pdf_kb = fs::file_size(c.pdf, ec) / 1024;
    const auto epub_kb = ok ? fs::file_size(run.reply.at("epub_path").get<std::string>(), ec) / 1024 : 0;
    std::printf("convert-pdf, %s (PDF %ju KB): peak RSS %.0f MB (limit %.0f MB), EPUB %ju KB, %.1f s%s\n",
                c.label.c_str(), static_cast<std::uintmax_t>(pdf_kb), run.peak_mb, c.limit_mb,
                static_cast<std::uintmax_t>(epub_kb), run.seconds, ok ? "" : " -- FAILED");
    if (!ok) std::printf("  reply: %s\n", run.reply.dump().c_str());
    // A failed case does not stop the loop, so both lines are printed before the exit code is
    // decided. A peak equal to the limit counts as over.
    within = within && ok && run.peak_mb < c.limit_mb;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return within ? 0 : 1;
}
