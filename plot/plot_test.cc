#include "plot/plot.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <expat.h>
#include <gtest/gtest.h>

#include "common/version.h"

namespace plot {
namespace {

constexpr const char* TESTDATA = PLOT_TESTDATA_DIR;

// Runs the plotter on a file, keeping its SVG and its error text.
struct PlotRun {
  int status = -1;
  std::string svg;
  std::string err;
};

PlotRun run_plot(const std::string& path, int run_number = 0,
                 const char* output_path = nullptr) {
  PlotRun r;
  char* out_buf = nullptr;
  size_t out_len = 0;
  char* err_buf = nullptr;
  size_t err_len = 0;
  FILE* out = open_memstream(&out_buf, &out_len);
  FILE* err = open_memstream(&err_buf, &err_len);
  PlotOptions opts;
  opts.log_path = path.c_str();
  opts.run_number = run_number;
  opts.output_path = output_path;
  r.status = plot_file(opts, out, err);
  fclose(out);
  fclose(err);
  r.svg.assign(out_buf, out_len);
  r.err.assign(err_buf, err_len);
  free(out_buf);
  free(err_buf);
  return r;
}

std::string sample(const char* name) {
  return std::string(TESTDATA) + "/" + name;
}

// One element of a parsed document.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;  // unescaped
  std::string text;  // character data directly inside, unescaped
  int parent = -1;   // index of the enclosing element, -1 for the root
};

// The parse in progress: every element so far and the open ones.
struct XmlParse {
  std::vector<XmlElement> elements;
  std::vector<size_t> open;
};

void XMLCALL xml_start(void* data, const XML_Char* name,
                       const XML_Char** attrs) {
  XmlParse& p = *static_cast<XmlParse*>(data);
  XmlElement e;
  e.name = name;
  e.parent = p.open.empty() ? -1 : static_cast<int>(p.open.back());
  for (size_t i = 0; attrs[i] != nullptr; i += 2) {
    e.attrs.emplace_back(attrs[i], attrs[i + 1]);
  }
  p.open.push_back(p.elements.size());
  p.elements.push_back(std::move(e));
}

void XMLCALL xml_end(void* data, const XML_Char*) {
  static_cast<XmlParse*>(data)->open.pop_back();
}

void XMLCALL xml_text(void* data, const XML_Char* s, int len) {
  XmlParse& p = *static_cast<XmlParse*>(data);
  if (!p.open.empty()) p.elements[p.open.back()].text.append(s, len);
}

// Parses doc with expat. Returns "" when it is well-formed, else expat's
// reason and where; every element, in document order, goes to elements.
std::string check_xml(const std::string& doc,
                      std::vector<XmlElement>& elements) {
  XmlParse p;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &p);
  XML_SetElementHandler(parser, xml_start, xml_end);
  XML_SetCharacterDataHandler(parser, xml_text);
  std::string problem;
  if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) ==
      XML_STATUS_ERROR) {
    problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) +
              " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  elements = std::move(p.elements);
  return problem;
}

// The value of attribute name, or "" when the element has none.
std::string attr_of(const XmlElement& e, std::string_view name) {
  for (const auto& [key, value] : e.attrs) {
    if (key == name) return value;
  }
  return "";
}

// The elements of class cls, in document order.
std::vector<XmlElement> marks(const std::vector<XmlElement>& all,
                              const std::string& cls) {
  std::vector<XmlElement> found;
  for (const XmlElement& e : all) {
    if (attr_of(e, "class") == cls) found.push_back(e);
  }
  return found;
}

struct SvgCase {
  const char* file;
  const char* panels;   // ids of the panels in order, blank-separated
  int rates;            // every kept rate of the log, in a bar or beyond
  int modes;            // mode bands over all panels
  int adr_lines;        // one per panel when the run has an ADR
  double adr;
  double low;
  double high;
  const char* ending;
  const char* legend;   // the legend's entries, "|" between them
};

// The legends of the cases below.
constexpr const char* BARS_AND_ESTIMATE = "measurements|final estimate";
constexpr const char* ALL_BUT_OUTLIERS =
    "measurements|mode|modal bell, thick over its mode|ADR|final estimate|"
    "mode and estimate overlap";
constexpr const char* ALL =
    "measurements|mode|modal bell, thick over its mode|ADR|final estimate|"
    "mode and estimate overlap|rates beyond the axis";
constexpr const char* ABORTED =
    "measurements|mode|modal bell, thick over its mode|ADR|final estimate|"
    "lower bound: capacity at or above|mode and estimate overlap";

constexpr SvgCase SVG_CASES[] = {
    {"quick.log", "preliminary", 63, 0, 0, 0, 9.4, 9.6, "quick termination",
     BARS_AND_ESTIMATE},
    {"phase1_mode.log", "phase1 phase2", 47 + 39, 2, 2, 80, 99, 101,
     "Phase I mode", ALL_BUT_OUTLIERS},
    {"adr_mode.log", "phase1 phase2", 50 + 30, 2, 2, 0.512, 0.502, 0.522,
     "ADR mode", ALL_BUT_OUTLIERS},
    {"aborted.log", "phase1 phase2", 16 + 30, 1, 2, 941, 936, 946,
     "lower bound, Phase I aborted", ABORTED},
    {"coalescence.log", "coalescence", 24, 0, 0, 0, 954, 954,
     "interrupt coalescence test", BARS_AND_ESTIMATE},
    // Real runs: every accepted rate of the log is in a bar or counted
    // beyond the axis.
    {"run_quick.log", "preliminary", 63, 0, 0, 0, 100, 100,
     "quick termination", BARS_AND_ESTIMATE},
    {"run_phase1_mode.log", "phase1 phase2", 1000 + 500, 3, 2, 60, 98, 103,
     "Phase I mode", ALL},
    {"run_adr_mode.log", "phase1 phase2", 1000 + 500, 3, 2, 100, 98, 101,
     "ADR mode", ALL},
    // Phase I was aborted, so it has neither rates nor modes; the one
    // Phase II mode lies beside the estimate.
    {"run_aborted.log", "phase1 phase2", 0 + 500, 1, 2, 88, 85, 90,
     "lower bound, Phase I aborted",
     "measurements|mode|modal bell, thick over its mode|ADR|final estimate|"
     "lower bound: capacity at or above"},
    // Phase I's pair rates reach far above the estimate: a strip around it
    // follows the wide Phase I panel (its rates and modes are those of the
    // panel above, so its rates are not counted twice; its one mode is).
    {"run_long_tail.log", "phase1 phase1-zoom phase2", 984 + 500, 4 + 1 + 1, 3,
     84, 109, 114, "Phase I mode", ALL},
    {"run_coalescence.log", "coalescence", 80, 0, 0, 0, 230, 230,
     "interrupt coalescence test", BARS_AND_ESTIMATE},
};

// The picture of a case, read back; fails the test when it is not there.
std::vector<XmlElement> picture_of(const SvgCase& c) {
  PlotRun r = run_plot(sample(c.file));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<XmlElement> all;
  EXPECT_EQ(check_xml(r.svg, all), "");
  return all;
}

double number(const XmlElement& e, std::string_view attr) {
  return std::stod(attr_of(e, attr));
}

// The id of the panel an element lies in, "" outside the panels.
std::string panel_of(const std::vector<XmlElement>& all, const XmlElement& e) {
  for (int i = e.parent; i >= 0; i = all[static_cast<size_t>(i)].parent) {
    const XmlElement& up = all[static_cast<size_t>(i)];
    if (attr_of(up, "class") == "panel") return attr_of(up, "id");
  }
  return "";
}

TEST(PlotFile, EveryEndingGivesWellFormedSvgWithItsMarks) {
  for (const SvgCase& c : SVG_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<XmlElement> all = picture_of(c);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].name, "svg");

    std::string ids;
    for (const XmlElement& p : marks(all, "panel")) {
      ids += (ids.empty() ? "" : " ") + attr_of(p, "id");
    }
    EXPECT_EQ(ids, c.panels);

    int total = 0;
    std::vector<XmlElement> bars;
    for (const XmlElement& bar : marks(all, "bar")) {
      if (panel_of(all, bar) != "phase1-zoom") bars.push_back(bar);
    }
    for (const XmlElement& bar : bars) {
      int count = std::stoi(attr_of(bar, "data-count"));
      EXPECT_GT(count, 0);
      EXPECT_LT(number(bar, "data-low"), number(bar, "data-high"));
      total += count;
    }
    for (const XmlElement& beyond : marks(all, "outliers")) {
      if (panel_of(all, beyond) == "phase1-zoom") continue;
      int count = std::stoi(attr_of(beyond, "data-count"));
      EXPECT_GT(count, 0);
      total += count;
    }
    EXPECT_EQ(total, c.rates);
    EXPECT_EQ(marks(all, "mode").size(), static_cast<size_t>(c.modes));
    EXPECT_EQ(marks(all, "bell").size(), static_cast<size_t>(c.modes));
    EXPECT_EQ(marks(all, "partial-text").size(), 0u);

    std::vector<XmlElement> adr = marks(all, "adr");
    ASSERT_EQ(adr.size(), static_cast<size_t>(c.adr_lines));
    for (const XmlElement& line : adr) {
      EXPECT_DOUBLE_EQ(number(line, "data-rate"), c.adr);
    }
    std::vector<XmlElement> est = marks(all, "estimate");
    ASSERT_EQ(est.size(), ids.empty() ? 0u : marks(all, "panel").size());
    for (const XmlElement& band : est) {
      EXPECT_DOUBLE_EQ(number(band, "data-low"), c.low);
      EXPECT_DOUBLE_EQ(number(band, "data-high"), c.high);
    }
    std::vector<XmlElement> text = marks(all, "estimate-text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(attr_of(text[0], "data-ending"), c.ending);
    // The axis is labelled in Mbps whatever unit the log printed.
    ASSERT_FALSE(marks(all, "xlabel").empty());
    EXPECT_EQ(marks(all, "xlabel")[0].text, "Rate (Mbps)");
  }
}

TEST(PlotFile, LegendNamesWhatIsDrawnAndNothingElse) {
  for (const SvgCase& c : SVG_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<XmlElement> all = picture_of(c);
    std::string legend;
    for (const XmlElement& item : marks(all, "legend-item")) {
      legend += (legend.empty() ? "" : "|") + attr_of(item, "data-item");
    }
    EXPECT_EQ(legend, c.legend);
  }
}

TEST(PlotFile, StrayRatesAreCountedAtTheEdgeNotDrawn) {
  // Eight Phase I rates from 160 to 724 Mbps beside a body of 40 to 140:
  // the axis keeps to the body and the eight are counted past its end.
  PlotRun r = run_plot(sample("run_phase1_mode.log"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<XmlElement> all;
  ASSERT_EQ(check_xml(r.svg, all), "");
  std::vector<XmlElement> beyond = marks(all, "outliers");
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(panel_of(all, beyond[0]), "phase1");
  EXPECT_EQ(attr_of(beyond[0], "data-side"), "high");
  EXPECT_EQ(attr_of(beyond[0], "data-count"), "8");
  EXPECT_DOUBLE_EQ(number(beyond[0], "data-reach"), 724);
  double highest_tick = 0.0;
  for (const XmlElement& tick : marks(all, "tick")) {
    // Rate ticks are centred under the axis; count ticks sit beside theirs.
    if (attr_of(tick, "text-anchor") == "middle" &&
        panel_of(all, tick) == "phase1") {
      highest_tick = std::max(highest_tick, std::stod(tick.text));
    }
  }
  EXPECT_GE(highest_tick, 140.0);
  EXPECT_LE(highest_tick, 200.0);
  // The bars span most of the axis, however far the strays lie.
  double lo = 1e9;
  double hi = -1e9;
  for (const XmlElement& bar : marks(all, "bar")) {
    if (panel_of(all, bar) != "phase1") continue;
    EXPECT_LT(number(bar, "data-high"), 160.0 + 5.0);
    lo = std::min(lo, number(bar, "x"));
    hi = std::max(hi, number(bar, "x") + number(bar, "width"));
  }
  EXPECT_GT(hi - lo, 0.5 * (900.0 - 70.0 - 30.0));
}

TEST(PlotFile, EachBellHasARowOfItsOwnAmongThoseItMeets) {
  int meeting_pairs = 0;
  for (const SvgCase& c : SVG_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<XmlElement> all = picture_of(c);
    const std::vector<XmlElement> bells = marks(all, "bell");
    const std::vector<XmlElement> modes = marks(all, "mode");
    ASSERT_EQ(bells.size(), modes.size());
    for (size_t i = 0; i < bells.size(); i++) {
      // Each bell holds its own mode.
      EXPECT_LE(number(bells[i], "data-low"), number(modes[i], "data-low"));
      EXPECT_GE(number(bells[i], "data-high"), number(modes[i], "data-high"));
      for (size_t j = i + 1; j < bells.size(); j++) {
        if (panel_of(all, bells[i]) != panel_of(all, bells[j])) continue;
        bool meet = number(bells[i], "data-low") <= number(bells[j], "data-high") &&
                    number(bells[j], "data-low") <= number(bells[i], "data-high");
        if (!meet) continue;
        meeting_pairs++;
        EXPECT_NE(attr_of(bells[i], "data-row"), attr_of(bells[j], "data-row"))
            << "bells " << i << " and " << j << " drawn as one bracket";
      }
    }
  }
  // The real runs have bells that touch: the rows above were tested.
  EXPECT_GT(meeting_pairs, 0);
}

TEST(PlotFile, EstimateIsVisibleHoweverNarrow) {
  // Among the cases are estimates of one printed rate (954 to 954).
  for (const SvgCase& c : SVG_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<XmlElement> all = picture_of(c);
    for (const XmlElement& band : marks(all, "estimate")) {
      EXPECT_GE(number(band, "width"), 4.0);
    }
    const std::vector<XmlElement> mark = marks(all, "estimate-mark");
    ASSERT_EQ(mark.size(), marks(all, "panel").size());
    for (const XmlElement& m : mark) EXPECT_GE(number(m, "width"), 6.0);
    // Lines over the bars, so that no bar hides it.
    EXPECT_GE(marks(all, "estimate-edge").size(), mark.size());
  }
}

TEST(PlotFile, BandsAreOpaqueInColoursTheLegendShows) {
  for (const SvgCase& c : SVG_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<XmlElement> all = picture_of(c);
    std::vector<std::string> legend_fills;
    for (size_t i = 0; i < all.size(); i++) {
      const XmlElement& e = all[i];
      // Translucent marks would blend into colours of their own.
      EXPECT_EQ(attr_of(e, "fill-opacity"), "") << e.name;
      EXPECT_EQ(attr_of(e, "opacity"), "") << e.name;
      if (e.parent >= 0 && attr_of(all[static_cast<size_t>(e.parent)],
                                   "class") == "legend-item") {
        legend_fills.push_back(attr_of(e, "fill"));
      }
    }
    for (const char* cls : {"bar", "mode", "estimate", "overlap"}) {
      for (const XmlElement& band : marks(all, cls)) {
        SCOPED_TRACE(cls);
        EXPECT_NE(std::find(legend_fills.begin(), legend_fills.end(),
                            attr_of(band, "fill")),
                  legend_fills.end());
      }
    }
    // Where a mode meets the estimate, the meeting is drawn as such.
    if (std::string_view(c.legend).find("overlap") != std::string_view::npos) {
      EXPECT_FALSE(marks(all, "overlap").empty());
    }
  }
}

TEST(PlotFile, BarsUseTheCapacityResolution) {
  PlotRun r = run_plot(sample("phase1_mode.log"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<XmlElement> all;
  ASSERT_EQ(check_xml(r.svg, all), "");
  for (const XmlElement& bar : marks(all, "bar")) {
    double low = std::stod(attr_of(bar, "data-low"));
    double high = std::stod(attr_of(bar, "data-high"));
    EXPECT_NEAR(high - low, 2.0, 1e-9);
    EXPECT_NEAR(low / 2.0, std::round(low / 2.0), 1e-9);
  }
}

TEST(PlotFile, ChoosesTheRunOfAnAppendedLog) {
  PlotRun last = run_plot(sample("multi.log"));
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_NE(last.svg.find("Run 2: vantorel run from"), std::string::npos);
  PlotRun second = run_plot(sample("multi.log"), 2);
  EXPECT_EQ(second.svg, last.svg);

  // The first run was ended by the sender before any estimate.
  PlotRun first = run_plot(sample("multi.log"), 1);
  EXPECT_EQ(first.status, EXIT_BAD_LOG);
  EXPECT_EQ(first.svg, "");
  EXPECT_NE(first.err.find("line 6: the run has no final capacity estimate"),
            std::string::npos)
      << first.err;

  PlotRun third = run_plot(sample("multi.log"), 3);
  EXPECT_EQ(third.status, EXIT_BAD_LOG);
  EXPECT_NE(third.err.find("no run 3: the log holds 2 runs"),
            std::string::npos)
      << third.err;
}

// A scratch directory for files the plotter reads or must not write.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/plot_test.XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p != nullptr ? p : "/tmp";
  }
  ~ScratchDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (path != "/tmp") {
      EXPECT_EQ(system(cmd.c_str()), 0);
    }
  }
  std::string write(const char* name, const std::string& text) const {
    std::string file = path + "/" + name;
    FILE* f = fopen(file.c_str(), "wb");
    if (f == nullptr) return file;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return file;
  }
};

TEST(PlotFile, BadLogsFailWithOneClearLineAndNoOutputFile) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"foreign: a sender log", sample("sender.log"), "not a receiver log"},
      {"real run that ended without estimate", sample("run_no_estimate.log"),
       "line 4: the run has no final capacity estimate"},
      {"missing file", dir.path + "/absent.log", "No such file"},
      {"binary", dir.write("bin.log", std::string("\x7f" "ELF\0\0\1", 7)),
       "binary data"},
      {"truncated Phase II",
       dir.write("cut.log",
                 "\n\nvantorel_rcv -s h \n\tvantorel run from h to r on x\n"
                 "\n\n-- Phase II: Estimate Asymptotic Dispersion Rate (ADR) "
                 "-- \n\n\tMeasurement-  12 out of 500: 94"),
       "line 9: malformed Phase II measurement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.path + "/out.svg";
    PlotRun r = run_plot(c.path, 0, out.c_str());
    EXPECT_EQ(r.status, EXIT_BAD_LOG);
    EXPECT_EQ(r.svg, "");
    EXPECT_EQ(r.err.rfind("vantorel_plot: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

TEST(PlotFile, WritesTheSvgToTheNamedFile) {
  ScratchDir dir;
  std::string out = dir.path + "/run.svg";
  PlotRun r = run_plot(sample("quick.log"), 0, out.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.svg, "");
  FILE* f = fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string svg;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) svg.append(buf, n);
  fclose(f);
  std::vector<XmlElement> all;
  EXPECT_EQ(check_xml(svg, all), "");

  PlotRun unwritable = run_plot(sample("quick.log"), 0,
                                (dir.path + "/no/such/dir.svg").c_str());
  EXPECT_EQ(unwritable.status, EXIT_BAD_LOG);
  EXPECT_NE(unwritable.err.find("dir.svg"), std::string::npos);
}

TEST(PlotFile, HostileTextInTheLogStaysEscaped) {
  // Host names come from the log as they were typed or resolved.
  ScratchDir dir;
  std::string path = dir.write(
      "odd.log",
      "\n\nvantorel_rcv -s a&b \n\tvantorel run from <a&b\"> to r\xff\x01 on x\n"
      "\n--Preliminary measurements with increasing packet train lengths--\n"
      "  Train length: 2 ->  95 Mbps  96 Mbps \n"
      "\n\t--> Capacity Resolution:  1.0 Mbps \n"
      " - Requested Quick Termination\n"
      "\n\n-------------------------------------------------\nFinal capacity "
      "estimate :  95 Mbps  to  96 Mbps \n");
  PlotRun r = run_plot(path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<XmlElement> all;
  EXPECT_EQ(check_xml(r.svg, all), "");
  EXPECT_NE(r.svg.find("&lt;a&amp;b&quot;&gt; to r??"), std::string::npos);
}

TEST(PlotFile, ModesWithRatesThatAreNotFiniteAreLeftOut) {
  // A log edited by hand, or a receiver that printed NaN, must not put NaN
  // coordinates into the picture.
  std::string log;
  FILE* f = fopen(sample("phase1_mode.log").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
  fclose(f);
  const std::string mode = "\t* Mode: 99 Mbps to 101 Mbps ";
  const size_t at = log.find(mode);
  ASSERT_NE(at, std::string::npos);
  log.replace(at, mode.size(), "\t* Mode: nan Mbps to inf Mbps ");
  ScratchDir dir;
  PlotRun r = run_plot(dir.write("nan.log", log));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<XmlElement> all;
  ASSERT_EQ(check_xml(r.svg, all), "");
  EXPECT_EQ(marks(all, "mode").size(), 1u);
  EXPECT_EQ(r.svg.find("nan"), std::string::npos);
  EXPECT_EQ(r.svg.find("inf"), std::string::npos);
}

struct OptionCase {
  const char* name;
  std::vector<const char*> args;
  int status;
  int run_number;
  const char* output;
  // What standard output must hold in full; the usage text is "usage".
  const char* stdout_text;
};

constexpr const char* USAGE_LINE =
    "usage: vantorel_plot [-h] [-r <run>] [-o <file>] <logfile>\n";

TEST(ParsePlotOptions, RunNumberOutputAndOperand) {
  const std::string version =
      std::string("vantorel_plot ") + proto::VERSION + "\n";
  const OptionCase cases[] = {
      {"defaults", {"log"}, 0, 0, nullptr, ""},
      {"run and output", {"-r", "2", "-o", "x.svg", "log"}, 0, 2, "x.svg", ""},
      // The short form keeps its stream and status; the long one answers.
      {"help", {"-h"}, EXIT_USAGE, 0, nullptr, ""},
      {"long help", {"--help"}, 0, 0, nullptr, "usage"},
      {"long help before an operand", {"--help", "log"}, 0, 0, nullptr,
       "usage"},
      {"version", {"--version"}, 0, 0, nullptr, version.c_str()},
      {"unknown long option", {"--colour", "log"}, EXIT_USAGE, 0, nullptr, ""},
      {"run zero", {"-r", "0", "log"}, EXIT_USAGE, 0, nullptr, ""},
      {"run negative", {"-r", "-1", "log"}, EXIT_USAGE, 0, nullptr, ""},
      {"run not a number", {"-r", "2x", "log"}, EXIT_USAGE, 0, nullptr, ""},
      {"run too large", {"-r", "99999999999", "log"}, EXIT_USAGE, 0, nullptr,
       ""},
      {"no operand", {"-r", "1"}, EXIT_USAGE, 0, nullptr, ""},
      {"two operands", {"a", "b"}, EXIT_USAGE, 0, nullptr, ""},
      {"unknown option", {"-x", "log"}, EXIT_USAGE, 0, nullptr, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv = {const_cast<char*>("vantorel_plot")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    char* out_buf = nullptr;
    size_t out_len = 0;
    char* err_buf = nullptr;
    size_t err_len = 0;
    FILE* out = open_memstream(&out_buf, &out_len);
    FILE* err = open_memstream(&err_buf, &err_len);
    PlotOptions opts;
    int status = parse_plot_options(static_cast<int>(argv.size() - 1),
                                    argv.data(), opts, out, err);
    fclose(out);
    fclose(err);
    std::string out_text(out_buf, out_len);
    std::string err_text(err_buf, err_len);
    free(out_buf);
    free(err_buf);
    EXPECT_EQ(status, c.status);
    if (std::string_view(c.stdout_text) == "usage") {
      EXPECT_TRUE(opts.answered);
      EXPECT_NE(out_text.find("--version"), std::string::npos);
      EXPECT_TRUE(out_text.ends_with(USAGE_LINE)) << out_text;
      EXPECT_EQ(err_text, "");
      continue;
    }
    EXPECT_EQ(out_text, c.stdout_text);
    if (status == 0 && !opts.answered) {
      EXPECT_EQ(opts.run_number, c.run_number);
      EXPECT_STREQ(opts.log_path, "log");
      if (c.output == nullptr) {
        EXPECT_EQ(opts.output_path, nullptr);
      } else {
        EXPECT_STREQ(opts.output_path, c.output);
      }
      EXPECT_EQ(err_text, "");
    } else if (status != 0) {
      EXPECT_FALSE(opts.answered);
      EXPECT_NE(err_text.find(USAGE_LINE), std::string::npos);
    } else {
      EXPECT_EQ(err_text, "");
    }
  }
}

// The legend entries of a picture, "|" between them.
std::string legend_of(const std::vector<XmlElement>& all) {
  std::string legend;
  for (const XmlElement& item : marks(all, "legend-item")) {
    legend += (legend.empty() ? "" : "|") + attr_of(item, "data-item");
  }
  return legend;
}

TEST(PlotFile, AnInterruptedRunIsDrawnAsPartialWithoutEstimate) {
  ScratchDir dir;
  const std::string interrupted =
      "\n\nMeasurement interrupted by SIGINT: no capacity estimate. "
      "Exiting...\n";
  struct Case {
    const char* name;
    std::string path;
    const char* panels;
    const char* text;  // the line where the estimate would stand
    int adr_lines;     // ADR so far, one per panel
  };
  const Case cases[] = {
      {"real run stopped in Phase II", sample("run_interrupted.log"),
       "phase1 phase2",
       "Partial run: interrupted in Phase II (30 of 500 trains), no estimate",
       2},
      {"stopped in the preliminary measurements",
       dir.write("prelim.log",
                 "\n\nvantorel_rcv -s h \n\tvantorel run from h to r on x\n"
                 "\n\n--Preliminary measurements with increasing packet "
                 "train lengths--\n  Train length: 2 ->  95 Mbps  96 Mbps \n"
                 "  Train length: 3 ->  94 Mbps  97 Mbps \n" +
                     interrupted),
       "preliminary",
       "Partial run: interrupted in the preliminary measurements, no estimate",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotRun r = run_plot(c.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<XmlElement> all;
    ASSERT_EQ(check_xml(r.svg, all), "");
    std::string ids;
    for (const XmlElement& p : marks(all, "panel")) {
      ids += (ids.empty() ? "" : " ") + attr_of(p, "id");
    }
    EXPECT_EQ(ids, c.panels);
    const std::vector<XmlElement> text = marks(all, "partial-text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text, c.text);
    // Nothing that could be read as an estimate.
    for (const char* cls : {"estimate-text", "estimate", "estimate-mark",
                            "estimate-edge", "lower-bound", "overlap"}) {
      EXPECT_TRUE(marks(all, cls).empty()) << cls;
    }
    EXPECT_EQ(legend_of(all).find("final estimate"), std::string::npos);
    const std::vector<XmlElement> adr = marks(all, "adr");
    ASSERT_EQ(adr.size(), static_cast<size_t>(c.adr_lines));
    for (const XmlElement& line : adr) {
      EXPECT_EQ(attr_of(line, "data-partial"), "1");
      EXPECT_DOUBLE_EQ(number(line, "data-rate"), 397.82);
    }
    if (c.adr_lines > 0) {
      EXPECT_NE(legend_of(all).find("ADR so far"), std::string::npos);
    }
  }
}

TEST(PlotFile, EachPanelHasItsOwnAxisAndAStripAroundTheEstimate) {
  // Phase I pair rates of this run reach 1522 Mbps; the estimate (109 to
  // 114), the ADR (84) and every Phase II rate lie under 200.
  const std::vector<XmlElement> all =
      picture_of(SvgCase{"run_long_tail.log", "", 0, 0, 0, 0, 0, 0, "", ""});
  double lo[3] = {0, 0, 0};
  double hi[3] = {0, 0, 0};
  const char* ids[3] = {"phase1", "phase1-zoom", "phase2"};
  for (const XmlElement& p : marks(all, "panel")) {
    for (int i = 0; i < 3; i++) {
      if (attr_of(p, "id") != ids[i]) continue;
      lo[i] = number(p, "data-lo");
      hi[i] = number(p, "data-hi");
    }
  }
  // Phase I keeps to the body of its rates: the tail is counted, not drawn.
  EXPECT_LT(hi[0], 400.0);
  EXPECT_GT(hi[0], 166.0);  // its highest mode
  // The strip: the estimate and the ADR with a few bins either side, far
  // narrower than the Phase I axis.
  EXPECT_LE(lo[1], 84.0);
  EXPECT_GE(hi[1], 114.0);
  EXPECT_LE(hi[1] - lo[1], (114.0 - 84.0) + 2 * 6 * 5.0 + 1e-9);
  EXPECT_LT(hi[1] - lo[1], (hi[0] - lo[0]) / 2.0);
  // Phase II sits around its own rates (and the estimate above them), not
  // on the Phase I axis.
  EXPECT_GT(lo[2], 20.0);
  EXPECT_LT(hi[2], 130.0);
  EXPECT_LT(hi[2] - lo[2], (hi[0] - lo[0]) / 2.0);
}

TEST(PlotFile, LowerBoundsAreMarked) {
  ScratchDir dir;
  std::string quick;
  {
    FILE* f = fopen(sample("quick.log").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) quick.append(buf, n);
    fclose(f);
  }
  const std::string cov_line = "--> Coefficient of variation: 0.012 ";
  const size_t at = quick.find(cov_line);
  ASSERT_NE(at, std::string::npos);
  std::string noisy = quick;
  noisy.replace(at, cov_line.size(), "--> Coefficient of variation: 0.120 ");
  struct Case {
    const char* name;
    std::string path;
    bool lower_bound;
  };
  const Case cases[] = {
      {"Phase I aborted", sample("aborted.log"), true},
      {"-Q with low noise", sample("quick.log"), false},
      // -Q stopped a run that would have gone on: dispersion reads low.
      {"-Q with noise above the threshold", dir.write("noisy.log", noisy),
       true},
      {"a Phase I mode", sample("phase1_mode.log"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotRun r = run_plot(c.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<XmlElement> all;
    ASSERT_EQ(check_xml(r.svg, all), "");
    const std::vector<XmlElement> text = marks(all, "estimate-text");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(attr_of(text[0], "data-lower-bound"), c.lower_bound ? "1" : "0");
    EXPECT_EQ(marks(all, "lower-bound").size(),
              c.lower_bound ? marks(all, "panel").size() : 0u);
    EXPECT_EQ(legend_of(all).find("lower bound") != std::string::npos,
              c.lower_bound);
  }
}

}  // namespace
}  // namespace plot
