/*
 * Checks the pages built into the program as data, without a browser: which paths find a page,
 * with what type and background, and which text the pages hold. Lookups go through
 * find_embedded_page(), while the page count and the sweep over the splash pages use
 * embedded_pages(). The content checks are plain substring or regex searches on the HTML, so they
 * show that a text is present or absent, not where it stands or how it is drawn.
 */
#include "shell/embedded_pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

namespace ulvetra::shell {
namespace {

// An unknown path gives an empty view. A check that some text is absent would pass on that, so it
// needs a check for present text beside it to notice a missing page.
std::string_view content_of(std::string_view path) {
  const EmbeddedPage* page = find_embedded_page(path);
  return page ? page->content : std::string_view{};
}

TEST(EmbeddedPages, ServesEveryPageByPathWithItsBackground) {
  struct Case {
    std::string_view path, background;
  };
  const Case cases[] = {
      {"index.html", "#ffffff"},           {"splash.html", "#0a0e1a"},
      {"splash_ulvetra.html", "#0a0e1a"},  {"splash_ulvetra_essential.html", "#E8EEF7"},
      {"splash_brelvan.html", "#0a0e1a"},  {"splash_castivo.html", "#0a0e1a"},
      {"splash_dornelia.html", "#0a0e1a"}, {"splash_fennova.html", "#0a0e1a"},
      {"splash_gravik.html", "#0a0e1a"},   {"server_stopped.html", "#0a0e1a"},
      {"page_stopped.html", "#0a0e1a"},    {"load_failed.html", "#0a0e1a"},
  };
  // With the twelve different paths below each found, an equal count means that no page lacks a
  // row here; adding a page means adding its row.
  ASSERT_EQ(embedded_pages().size(), std::size(cases));
  for (const Case& c : cases) {
    // A path may come with or without one leading slash, and both forms must give the same page,
    // whose own path has no slash.
    for (const std::string& asked : {std::string(c.path), "/" + std::string(c.path)}) {
      const EmbeddedPage* page = find_embedded_page(asked);
      // Fatal, because the next lines dereference the pointer.
      ASSERT_NE(page, nullptr) << asked;
      EXPECT_EQ(page->path, c.path);
      EXPECT_EQ(page->mime_type, "text/html");
      EXPECT_EQ(page->background, c.background) << asked;
    }
  }
}

// The fault pages get the shared stylesheet at build time and name the commands of the host's pages.
TEST(EmbeddedPages, FaultPagesCarryTheSharedStyleAndNoPlaceholder) {
  for (std::string_view path : {"server_stopped.html", "page_stopped.html", "load_failed.html"}) {
    const std::string_view content = content_of(path);
    EXPECT_EQ(content.find("@HOST_STYLE@"), std::string_view::npos) << path;
    // This rule shows that the stylesheet really took the placeholder's place; it also fails if
    // the page is missing, which the check above would let pass.
    EXPECT_NE(content.find("button.primary {"), std::string_view::npos) << path;
  }
  EXPECT_NE(content_of("server_stopped.html").find("'restart_server'"), std::string_view::npos);
  EXPECT_NE(content_of("server_stopped.html").find("'close_main_window'"), std::string_view::npos);
}

TEST(EmbeddedPages, UnknownPathsFindNothing) {
  // Only one leading slash is accepted, so "//index.html" fails where "/index.html" works. Case
  // and extension count as well, and a lone slash does not stand for the index page.
  for (std::string_view path : {"", "/", "splash_nowhere.html", "splash", "//index.html", "Index.html"}) {
    EXPECT_EQ(find_embedded_page(path), nullptr) << path;
  }
}

TEST(EmbeddedPages, IndexPageOnlySaysItIsLoading) {
  // The whole content is compared, including the newline before the closing body tag, so any edit
  // to the page shows up here.
  EXPECT_EQ(content_of("index.html"), "<html><head></head><body>Loading Ulvetra...\n</body></html>");
}

TEST(EmbeddedPages, SplashPagesCarryTheirEditionValues) {
  // An empty indigo_300 means that the page has no edition colour to check, as for splash.html.
  struct Case {
    std::string_view path, title, wordmark, subtitle, meta_right, footer, first_fr, indigo_300;
  };
  const Case cases[] = {
      {"splash.html", "Ulvetra", "Ulv<span class=\"accent\">etra</span>", "Isotopic Analysis System", "v1.2",
       "Ulvetra · <span class=\"build-label\">Morvex Engine</span>", "Démarrage d'Ulvetra...", ""},
      {"splash_ulvetra.html", "Ulvetra", "Ulv<span class=\"accent\">etra</span>",
       "Geochemistry and Isotopic Analysis System", "v1.2",
       "Ulvetra · <span class=\"build-label\">Pro Edition</span>", "Démarrage d'Ulvetra...", "#5B85D4"},
      {"splash_ulvetra_essential.html", "Ulvetra Essential", "Ulv<span class=\"accent\">etra</span>",
       "Store, manage, share, certify", "Essential",
       "Ulvetra Essential · <span class=\"build-label\">Essential Edition — Free</span>",
       "Démarrage d'Ulvetra Essential...", "#3B6BC7"},
      {"splash_brelvan.html", "Brelvan", "Bre<span class=\"accent\">lvan</span>",
       "Geoprospection and isotopic stratigraphy", "lvan",
       "Brelvan · <span class=\"build-label\">Geology Vertical</span>", "Démarrage d'Brelvan...", "#D49B7A"},
      {"splash_castivo.html", "Castivo", "Cas<span class=\"accent\">tivo</span>",
       "Petroleum and environmental geochemistry", "tivo",
       "Castivo · <span class=\"build-label\">Petroleum and Environmental Vertical</span>",
       "Démarrage d'Castivo...", "#7A8DA3"},
      {"splash_dornelia.html", "Dornelia", "Dor<span class=\"accent\">nelia</span>",
       "Origin traceability and regulatory compliance", "nelia",
       "Dornelia · <span class=\"build-label\">Compliance and Traceability Vertical</span>",
       "Démarrage d'Dornelia...", "#7DA68A"},
      {"splash_fennova.html", "Fennova", "Fen<span class=\"accent\">nova</span>",
       "Real-time isotopic monitoring", "nova",
       "Fennova · <span class=\"build-label\">Continuous Monitoring Vertical</span>",
       "Démarrage d'Fennova...", "#71D4BD"},
      {"splash_gravik.html", "Gravik", "Gra<span class=\"accent\">vik</span>",
       "Forensic isotopics and defense traceability", "vik",
       "Gravik · <span class=\"build-label\">Defense and Intelligence Vertical</span>",
       "Démarrage d'Gravik...", "#C26173"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string page(content_of(c.path));
    // Each search includes the surrounding markup, so a short value such as "vik" cannot be
    // satisfied by the same letters elsewhere in the page.
    const auto has = [&](const std::string& text) { return page.find(text) != std::string::npos; };
    EXPECT_TRUE(has("<title>" + std::string(c.title) + "</title>"));
    EXPECT_TRUE(has("<div class=\"wordmark\">" + std::string(c.wordmark) + "</div>"));
    EXPECT_TRUE(has("id=\"subtitle\">" + std::string(c.subtitle) + "</div>"));
    EXPECT_TRUE(has("<span id=\"metaRight\">" + std::string(c.meta_right) + "</span>"));
    EXPECT_TRUE(has("<span>" + std::string(c.footer) + "</span>"));
    EXPECT_TRUE(has("\"" + std::string(c.first_fr) + "\""));
    if (!c.indigo_300.empty()) {
      // Edition pages draw the accent gradient and the status dot in their own indigo.
      for (std::string_view property : {"--indigo-300", "--blue-400", "--cyan-400"}) {
        // All three properties must hold the same colour: for Brelvan the page needs "--cyan-400:
        // #D49B7A;" as well as the other two.
        EXPECT_TRUE(has(std::string(property) + ": " + std::string(c.indigo_300) + ";")) << property;
      }
    }
    // Matches capitals or underscores between two at signs, as in @HOST_STYLE@; lower-case CSS
    // rules such as @media do not trip it.
    EXPECT_FALSE(std::regex_search(page, std::regex("@[A-Z_]+@"))) << "unexpanded placeholder";
  }
}

// Goes by the path prefix rather than a list, so a new splash page is covered without a change
// here. The last check rejects src= or href= anywhere, scripts included, and url( even for inline
// data.
TEST(EmbeddedPages, SplashPagesAreSelfContainedWithTheScriptsElements) {
  for (const EmbeddedPage& page : embedded_pages()) {
    if (!page.path.starts_with("splash")) continue;
    SCOPED_TRACE(page.path);
    const std::string html(page.content);
    for (std::string_view id : {"systemTag", "statusIndicator", "subtitle", "progressBar", "metaLeft",
                                "metaRight", "status", "error", "footerRight"}) {
      EXPECT_NE(html.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
    }
    // English is the language before any set-language event arrives, so the markup must declare
    // it.
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    // The pages load nothing: everything they need is inline.
    EXPECT_FALSE(std::regex_search(html, std::regex("\\b(src|href)=|@import|url\\(")));
  }
}

}  // namespace
}  // namespace ulvetra::shell
