/*
 * Tests the application menu: the built-in definition and its JSON reader, accelerator parsing,
 * and the bar that ApplicationMenu::install builds on the platform double. The fixture creates the
 * app, the main window and the shell webview on the app page, installs the menu and focuses the
 * window. Tests then pass states through receive, which enables items, checks the active section
 * and adds or removes the Project submenu. They choose items through dispatch, which zooms or
 * posts a command to a subscribed page only while the focused window shows the app page. The last
 * test checks the wiring that resets the menu on page loads and window close.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "double/double.h"
#include "double/menu.h"
#include "shell/accelerator.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/subscriptions.h"
#include "shell_fixture.h"

namespace qm::shell {
namespace {

using platform_double::MenuItemRecord;
using platform_double::Menus;
using platform_double::Platform;

// The URL the dispatch tests treat as the app page: a query or another host makes it a different
// page, while a fragment does not.
constexpr const char* kAppPage = "vremo://localhost/vremo.html";

// Shortcut to the menu double's singleton, which SetUp and TearDown clear through
// Platform::get().reset().
platform_double::Menus& menus() { return Menus::get(); }

// Parses JSON text into the argument array that receive expects, and fails the test, showing the
// text, when it does not parse.
json::Array args_of(std::string_view json_text) {
  auto v = json::read(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  return v->get_array();
}

// One line per submenu entry: "id" for custom items, "=title" for standard items ("=" alone when
// the platform titles it), "-" for separators.
std::vector<std::string> entries(qm_menu submenu) {
  std::vector<std::string> out;
  // Items come out in menu order, so each comparison checks order as well as content.
  for (const MenuItemRecord& i : menus().menu(submenu)->items) {
    switch (i.kind) {
      case MenuItemRecord::Kind::Custom: out.push_back(i.item_id); break;
      // A standard item with an empty label yields "=" alone, as in the expected Edit and Window
      // entries.
      case MenuItemRecord::Kind::Standard: out.push_back("=" + i.label); break;
      case MenuItemRecord::Kind::Separator: out.push_back("-"); break;
    }
  }
  return out;
}

// The main window and the shell webview on the app page, the menu installed, the window focused.
class MenuTest : public ::testing::Test {
 public:
  // The webview needs the window and the install needs the app, so the order matters. Focus is set
  // last so that dispatch finds the main window focused; tests that move focus overwrite
  // menus().focused.
  void SetUp() override {
    Platform::get().reset();
    context_ = std::make_unique<Context>(generated_context(testing_support::kTestAssets, "app.example.vremo"));
    app_ = std::make_unique<App>(*context_);
    window_ = *app_->create_window(WindowSpec{"desktop", "Quillmere", 1280, 880, 800, 600});
    WebviewSpec wanted;
    wanted.label = "shell";
    wanted.url = kAppPage;
    shell_ = *app_->create_webview(*window_, wanted, WebviewHooks{});
    auto installed = ApplicationMenu::install(*app_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    menu_ = *installed;
    menus().focused = window_->id();
  }
  // The menu is released before the window, webview and app, and the double is reset last so the
  // next test starts with no menus, webviews or posted work.
  void TearDown() override {
    menu_.reset();
    window_.reset();
    shell_.reset();
    app_.reset();
    Platform::get().reset();
  }

  qm_menu bar() const { return menus().application_menu; }
  // The Project submenu, found by its first item.
  qm_menu project_menu() const {
    // Scans every menu the double knows, not only those in the bar, and matches on the title. That
    // finds the Project submenu even while it is out of the bar; the result is 0 when there is
    // none.
    for (auto& [id, m] : menus().menus) {
      if (m.title == "Project") return id;
    }
    return 0;
  }
  // Both helpers dereference the item record directly, so the id must name an existing item.
  bool enabled(std::string_view id) const { return menus().item(id)->enabled; }
  bool checked(std::string_view id) const { return menus().item(id)->checked; }
  // Sends the parsed array to receive, the same way a page's call arrives.
  Result<json::Value> send(std::string_view args) { return menu_->receive(args_of(args)); }
  // Passes the shell webview, the main window and the fixture's subscriptions, so a command
  // reaches the page only after a test adds kMenuCommandChannel to subscriptions_.
  void dispatch(std::string_view id) { menu_->dispatch(id, shell_, *window_, subscriptions_); }
  // Scripts the double ran on the shell webview; posted commands appear here only after
  // run_posted.
  const std::vector<std::string>& scripts() const { return Platform::get().webview(shell_->id())->scripts; }

  std::unique_ptr<Context> context_;
  std::unique_ptr<App> app_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<Webview> shell_;
  std::shared_ptr<ApplicationMenu> menu_;
  // Starts empty, so commands are dropped until a test subscribes.
  Subscriptions subscriptions_;
};

// Actions and sections come out in id order, as the alphabetical expected lists show.
TEST(MenuDefinition, TheBuiltInDefinitionListsTheActionsAndSections) {
  const menu::Definition& d = menu::definition();
  std::vector<std::string> actions, sections;
  for (const auto& [id, a] : d.actions) actions.push_back(id);
  for (const auto& [id, s] : d.project) sections.push_back(id);
  EXPECT_EQ(actions, (std::vector<std::string>{"diagnose", "docs", "integrations", "mcp", "new-project", "open-project",
                                               "projects", "reload-plotweave", "settings", "toggle-sidebar"}));
  EXPECT_EQ(sections, (std::vector<std::string>{"brand-guide", "catalogue", "cms-export", "collections", "git",
                                                "islands", "plotweave", "project", "skills-tools", "view-site"}));
  EXPECT_EQ(d.actions.at("open-project").label, "Open existing project\u2026");
  EXPECT_EQ(d.actions.at("settings").accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(d.actions.at("toggle-sidebar").accelerator, "CmdOrCtrl+\\");
  EXPECT_EQ(d.actions.at("mcp").accelerator, std::nullopt);
  EXPECT_EQ(d.project.at("catalogue").label, "Catalogue & Components");
  // An order of 9 puts cms-export tenth and last in the Project submenu, which sorts by order
  // rather than by id.
  EXPECT_EQ(d.project.at("cms-export").order, 9u);
}

// The accepted document carries unknown keys ("role", "version") and trailing whitespace. The
// refused ones have a second document after the first, a missing "project", an action without a
// label, a negative order, or a top-level array.
TEST(MenuDefinition, TheReaderSkipsUnknownKeysAndRefusesAnythingAfterTheDocument) {
  const auto d = menu::parse_definition(
      R"({"actions": {"a": {"label": "A", "accelerator": null, "role": 1}}, "project": {}, "version": 2} )");
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(d->actions.at("a").label, "A");
  for (const char* bad : {R"({"actions": {}, "project": {}} {})", R"({"actions": {}})",
                          R"({"actions": {"a": {"accelerator": null}}, "project": {}})",
                          R"({"actions": {}, "project": {"p": {"label": "P", "order": -1}}})", "[]"}) {
    EXPECT_FALSE(menu::parse_definition(bad).has_value()) << bad;
  }
}

TEST(MenuAccelerator, ReadsModifiersAndOneKey) {
  using accelerator::Accelerator;
  // A case with no expected value must be refused. Modifier words are read without case ("shift").
  // Keys are normalised: letters lower-cased, Equal and Minus become their characters, and PageUp
  // takes its own casing. Refusals cover two keys, an empty or absent key, an unknown modifier, F
  // keys past F24 or with a leading zero, a non-ASCII key and empty text.
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  } cases[] = {
      {"CmdOrCtrl+N", Accelerator{QM_MOD_PRIMARY, "n"}},
      {"CmdOrCtrl+,", Accelerator{QM_MOD_PRIMARY, ","}},
      {"CmdOrCtrl+Shift+P", Accelerator{QM_MOD_PRIMARY | QM_MOD_SHIFT, "p"}},
      {"CmdOrCtrl+\\", Accelerator{QM_MOD_PRIMARY, "\\"}},
      {"CmdOrCtrl+Equal", Accelerator{QM_MOD_PRIMARY, "="}},
      {"CmdOrCtrl+Minus", Accelerator{QM_MOD_PRIMARY, "-"}},
      {"CmdOrCtrl+0", Accelerator{QM_MOD_PRIMARY, "0"}},
      {"Ctrl+Alt+Super+F11", Accelerator{QM_MOD_CONTROL | QM_MOD_ALT | QM_MOD_SUPER, "F11"}},
      {"shift+pageup", Accelerator{QM_MOD_SHIFT, "PageUp"}},
      {"F24", Accelerator{0, "F24"}},
      {"CmdOrCtrl+N+M", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F01", std::nullopt},
      {"CmdOrCtrl+é", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(accelerator::parse(c.text), c.expected) << c.text;
}

TEST_F(MenuTest, InstallBuildsTheBarWithEveryCustomItemDisabled) {
  // Install starts from the empty state, so the bar holds six menus and no Project submenu; Window
  // and Help sit at indexes 4 and 5.
  EXPECT_EQ(menus().titles(bar()), (std::vector<std::string>{"Quillmere", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(menus().application_window, window_->id());
  const auto& submenus = menus().menu(bar())->submenus;
  EXPECT_EQ(menus().window_menu, submenus[4]);
  EXPECT_EQ(menus().help_menu, submenus[5]);
  using V = std::vector<std::string>;
  // A bare "=" is a standard item titled by the platform; the standards check below shows the
  // first one here is Services.
  EXPECT_EQ(entries(submenus[0]), (V{"=About Quillmere", "-", "settings", "-", "=", "-", "=Hide Quillmere", "=", "=", "-",
                                     "=Quit Quillmere"}));
  EXPECT_EQ(entries(submenus[1]), (V{"new-project", "open-project", "-", "=Close window"}));
  EXPECT_EQ(entries(submenus[2]), (V{"=", "=", "-", "=", "=", "=", "="}));
  EXPECT_EQ(entries(submenus[3]), (V{"projects", "toggle-sidebar", "reload-plotweave", "-", "integrations", "mcp", "-",
                                     "zoom-reset", "zoom-in", "zoom-out", "-", "="}));
  EXPECT_EQ(entries(submenus[4]), (V{"=", "="}));
  EXPECT_EQ(entries(submenus[5]), (V{"docs", "diagnose"}));
  const auto standards = [&](qm_menu m) {
    std::vector<qm_menu_standard> out;
    for (const auto& i : menus().menu(m)->items) {
      if (i.kind == MenuItemRecord::Kind::Standard) out.push_back(i.standard);
    }
    return out;
  };
  EXPECT_EQ(standards(submenus[0]), (std::vector<qm_menu_standard>{QM_MENU_ABOUT, QM_MENU_SERVICES, QM_MENU_HIDE,
                                                                   QM_MENU_HIDE_OTHERS, QM_MENU_SHOW_ALL, QM_MENU_QUIT}));
  EXPECT_EQ(standards(submenus[2]), (std::vector<qm_menu_standard>{QM_MENU_UNDO, QM_MENU_REDO, QM_MENU_CUT, QM_MENU_COPY,
                                                                   QM_MENU_PASTE, QM_MENU_SELECT_ALL}));
  EXPECT_EQ(standards(submenus[3]), (std::vector<qm_menu_standard>{QM_MENU_FULLSCREEN}));
  EXPECT_EQ(standards(submenus[4]), (std::vector<qm_menu_standard>{QM_MENU_MINIMIZE, QM_MENU_MAXIMIZE}));

  // Each action item starts disabled and is not a check item. It carries its definition label and
  // has modifiers exactly when the definition gives an accelerator.
  for (const auto& [id, action] : menu::definition().actions) {
    const MenuItemRecord* i = menus().item(id);
    ASSERT_NE(i, nullptr) << id;
    EXPECT_FALSE(i->enabled) << id;
    EXPECT_FALSE(i->check) << id;
    EXPECT_EQ(i->label, action.label) << id;
    EXPECT_EQ(i->modifiers.has_value(), action.accelerator.has_value()) << id;
  }
  EXPECT_EQ(menus().item("toggle-sidebar")->key, "\\");
  // The projects action has a two-modifier shortcut, Primary plus Shift.
  EXPECT_EQ(menus().item("projects")->modifiers, QM_MOD_PRIMARY | QM_MOD_SHIFT);
  struct Zoom {
    const char* id;
    const char* title;
    const char* key;
  } zooms[] = {{"zoom-reset", "Actual Size", "0"}, {"zoom-in", "Zoom In", "="}, {"zoom-out", "Zoom Out", "-"}};
  // The zoom items are not in the definition. They are enabled from the start and use Primary with
  // 0, = and -.
  for (const Zoom& z : zooms) {
    const MenuItemRecord* i = menus().item(z.id);
    EXPECT_EQ(i->label, z.title);
    EXPECT_TRUE(i->enabled);
    EXPECT_EQ(i->modifiers, QM_MOD_PRIMARY);
    EXPECT_EQ(i->key, z.key);
  }
}

// The sections follow their order field. Each is a check item that starts disabled and unchecked,
// with no shortcut.
TEST_F(MenuTest, TheProjectMenuHoldsTheSectionsByOrderOutOfTheBar) {
  const qm_menu project = project_menu();
  ASSERT_NE(project, 0u);
  EXPECT_EQ(entries(project), (std::vector<std::string>{"project", "view-site", "plotweave", "collections", "catalogue",
                                                        "islands", "brand-guide", "git", "skills-tools", "cms-export"}));
  for (const MenuItemRecord& i : menus().menu(project)->items) {
    EXPECT_TRUE(i.check && !i.enabled && !i.checked && !i.modifiers) << i.item_id;
  }
  // A single ampersand would be read as a mnemonic marker.
  EXPECT_EQ(menus().item("catalogue")->label, "Catalogue && Components");
  EXPECT_EQ(menus().item("skills-tools")->label, "Skills && Tools");
}

TEST_F(MenuTest, AFailingMenuFacilityFailsTheInstall) {
  // The fixture's own install already succeeded; this second one meets a refusing double and must
  // report kMenuNotBuilt.
  menus().refuse_building = true;
  const auto installed = ApplicationMenu::install(*app_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), kMenuNotBuilt);
}

TEST_F(MenuTest, AStateEnablesTheAvailableItemsAndChecksTheActiveSection) {
  // A state names the available ids and at most one active id. Enabling follows availability, and
  // only a section is checked, when it is the active one.
  ASSERT_TRUE(send(R"([{"available": ["new-project", "git", "islands"], "active": "git"}])").has_value());
  EXPECT_TRUE(enabled("new-project") && enabled("git") && enabled("islands"));
  EXPECT_FALSE(enabled("open-project") || enabled("project"));
  EXPECT_TRUE(checked("git"));
  EXPECT_FALSE(checked("islands"));
  EXPECT_EQ(menu_->state(), (menu::State{{"new-project", "git", "islands"}, "git"}));
  // An available action may be active; it checks nothing.
  ASSERT_TRUE(send(R"([[["settings", "git"], "settings"]])").has_value());
  EXPECT_FALSE(checked("git"));
  EXPECT_FALSE(enabled("new-project"));
  // The empty state disables every custom item.
  const auto r = send(R"([{"available": [], "active": null}])");
  ASSERT_TRUE(r.has_value());
  // A successful receive returns JSON null.
  EXPECT_TRUE(r->is_null());
  for (const auto& [id, a] : menu::definition().actions) EXPECT_FALSE(enabled(id)) << id;
  for (const auto& [id, s] : menu::definition().project) EXPECT_FALSE(enabled(id)) << id;
  // Zoom items are outside the state and stay enabled.
  EXPECT_TRUE(menus().item("zoom-in")->enabled);
}

TEST_F(MenuTest, TheProjectMenuIsInTheBarWhileASectionIsAvailable) {
  const std::vector<std::string> without{"Quillmere", "File", "Edit", "View", "Window", "Help"};
  const std::vector<std::string> with{"Quillmere", "File", "Edit", "View", "Project", "Window", "Help"};
  // An available action alone, such as docs, does not bring the Project submenu in; any available
  // section does, placing it between View and Window.
  ASSERT_TRUE(send(R"([{"available": ["docs"]}])").has_value());
  EXPECT_EQ(menus().titles(bar()), without);
  ASSERT_TRUE(send(R"([{"available": ["docs", "git"]}])").has_value());
  EXPECT_EQ(menus().titles(bar()), with);
  // Counting platform calls from here shows that a state which still has a section available
  // updates items in place and leaves the bar alone.
  const std::size_t changes = menus().changes;
  ASSERT_TRUE(send(R"([{"available": ["project"], "active": "project"}])").has_value());
  EXPECT_EQ(menus().titles(bar()), with);
  // 10 actions set once plus 10 sections set twice gives 10 + 2 × 10 = 30.
  EXPECT_EQ(menus().changes - changes, 30u);  // the items only (sections twice): the bar was left alone
  ASSERT_TRUE(send(R"([{"available": ["docs"]}])").has_value());
  EXPECT_EQ(menus().titles(bar()), without);
  // Applying a default State directly also takes the Project submenu out.
  ASSERT_TRUE(menu_->apply(menu::State{}).has_value());
  EXPECT_EQ(menus().titles(bar()), without);
}

TEST_F(MenuTest, AnInvalidStateIsRefusedAndChangesNothing) {
  ASSERT_TRUE(send(R"([{"available": ["git"], "active": "git"}])").has_value());
  const std::size_t changes = menus().changes;
  // Each input is refused as a whole. The cases cover a wrong argument count, a non-object or
  // non-array state, a missing or mistyped available, an unknown key, an array of the wrong
  // length, and a duplicate id. They also cover an unknown, zoom or wrongly cased id, and an
  // active id not listed as available.
  for (const char* bad : {
           R"([])",
           R"([{"available": []}, {"available": []}])",
           R"([null])",
           R"(["git"])",
           R"([{}])",
           R"([{"active": null}])",
           R"([{"available": null}])",
           R"([{"available": "git"}])",
           R"([{"available": [1]}])",
           R"([{"available": [], "active": 1}])",
           R"([{"available": [], "extra": 1}])",
           R"([["git"]])",
           R"([["git", "git", "git"]])",
           R"([{"available": ["git", "git"]}])",
           R"([{"available": ["docs", "nope"]}])",
           R"([{"available": ["zoom-in"]}])",
           R"([{"available": ["Git"]}])",
           R"([{"available": [], "active": "git"}])",
           R"([{"available": ["docs"], "active": "git"}])",
       }) {
    const auto r = send(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), kMenuStateInvalid) << bad;
  }
  // A refusal makes no platform call at all, and the stored state stays as it was.
  EXPECT_EQ(menus().changes, changes);
  EXPECT_EQ(menu_->state(), (menu::State{{"git"}, "git"}));
  // Array form with both members, and an absent "active" in the object form, are fine.
  EXPECT_TRUE(send(R"([[["git", "docs"], null]])").has_value());
  EXPECT_TRUE(send(R"([{"available": ["git"]}])").has_value());
}

TEST_F(MenuTest, AFailedUpdateKeepsTheStoredStateButNotTheFlagsAlreadyChanged) {
  ASSERT_TRUE(send(R"([{"available": ["docs"]}])").has_value());
  // The actions come first, in id order: "diagnose" then "docs".
  menus().fail_changes_from = menus().changes + 1;
  // Enabling diagnose goes through, and the next change, disabling docs, fails. Both stay enabled,
  // and the call reports kMenuNotUpdated.
  const auto r = send(R"([{"available": ["diagnose", "git"], "active": "git"}])");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kMenuNotUpdated);
  EXPECT_TRUE(enabled("diagnose"));
  EXPECT_TRUE(enabled("docs"));
  // The stored state is the last one fully applied, not the partial one.
  EXPECT_EQ(menu_->state(), (menu::State{{"docs"}, std::nullopt}));
  // The Project submenu never went in, and the next state starts from the stored one.
  menus().fail_changes_from.reset();
  // The next state is compared with the stored one, which had no section, so this time the Project
  // submenu is added and the bar has seven menus.
  ASSERT_TRUE(send(R"([{"available": ["git"]}])").has_value());
  EXPECT_EQ(menus().titles(bar()).size(), 7u);
}

// The level stops at 8 after ten zoom-ins and at -6 on the way down. Each dispatch records a
// factor of 1.2 to the power of the level: 1.2^8 ≈ 4.2998 and 1.2^-6 ≈ 0.3349.
TEST_F(MenuTest, ZoomStepsByAFactorOf1Point2BetweenItsLimits) {
  for (int i = 0; i < 10; ++i) dispatch("zoom-in");
  EXPECT_EQ(menu_->zoom_level(), 8);
  dispatch("zoom-reset");
  EXPECT_EQ(menu_->zoom_level(), 0);
  for (int i = 0; i < 8; ++i) dispatch("zoom-out");
  EXPECT_EQ(menu_->zoom_level(), -6);
  const std::vector<double>& factors = menus().zooms[shell_->id()];
  // 10 ins + 1 reset + 8 outs = 19 recorded factors. Indexes 7 to 9 are all level 8, and index 10
  // is the reset.
  ASSERT_EQ(factors.size(), 19u);
  EXPECT_DOUBLE_EQ(factors[0], 1.2);
  EXPECT_NEAR(factors[7], 4.2998, 1e-4);
  EXPECT_DOUBLE_EQ(factors[9], factors[7]);  // at 8 it sets the same factor again
  EXPECT_EQ(factors[10], 1.0);
  EXPECT_NEAR(factors[18], 0.3349, 1e-4);
  // A refused zoom leaves the level; nothing reaches the page either way.
  menus().refuse_zoom = true;
  dispatch("zoom-reset");
  EXPECT_EQ(menu_->zoom_level(), -6);
  // Even with a subscription, zoom is handled in the shell and posts nothing to the page.
  subscriptions_.add(kMenuCommandChannel);
  dispatch("zoom-in");
  Platform::get().run_posted();
  EXPECT_TRUE(scripts().empty());
}

TEST_F(MenuTest, AnAvailableCommandReachesASubscribedPage) {
  // A command must be available and subscribed to, and it is delivered as a posted task that runs
  // only in run_posted.
  ASSERT_TRUE(send(R"([{"available": ["open-project", "git"], "active": null}])").has_value());
  dispatch("open-project");  // not subscribed yet: dropped
  Platform::get().run_posted();
  EXPECT_TRUE(scripts().empty());
  subscriptions_.add(kMenuCommandChannel);
  dispatch("open-project");
  dispatch("new-project");  // not available
  dispatch("about");        // no such command
  Platform::get().run_posted();
  ASSERT_EQ(scripts().size(), 1u);
  // The page receives a CustomEvent whose detail holds the channel and the chosen id as the only
  // argument.
  EXPECT_EQ(scripts()[0],
            "window.dispatchEvent(new CustomEvent('quillmere:host-event',{detail:{\"args\":[\"open-project\"],"
            "\"channel\":\"shell-menu:command\"}}))");
}

// Choosing a section still posts its command. Dispatch then restores the check mark from the
// stored active section, whatever the platform toggled.
TEST_F(MenuTest, AChosenSectionKeepsShowingThePagesActiveSection) {
  subscriptions_.add(kMenuCommandChannel);
  ASSERT_TRUE(send(R"([{"available": ["git", "islands"], "active": "islands"}])").has_value());
  // The platform toggles the mark when the user chooses; dispatch puts the page's mark back.
  menus().item("git")->checked = true;
  dispatch("git");
  EXPECT_FALSE(checked("git"));
  menus().item("islands")->checked = false;
  dispatch("islands");
  EXPECT_TRUE(checked("islands"));
  Platform::get().run_posted();
  EXPECT_EQ(scripts().size(), 2u);
}

TEST_F(MenuTest, CommandsAreIgnoredUnlessTheFocusedWindowShowsTheAppPage) {
  subscriptions_.add(kMenuCommandChannel);
  ASSERT_TRUE(send(R"([{"available": ["docs"]}])").has_value());
  struct Case {
    const char* name;
    std::optional<qm_window> focused;
    bool unreadable;
    const char* url;
  } cases[] = {
      {"another window has focus", 999, false, kAppPage},
      {"no window has focus", std::nullopt, false, kAppPage},
      {"focus cannot be read", std::nullopt, true, kAppPage},
      {"placeholder page", 0, false, "vremo://localhost/bridge-wait.html"},
      {"app page with a query", 0, false, "vremo://localhost/vremo.html?x"},
      {"app page on another host", 0, false, "vremo://example/vremo.html"},
  };
  for (const Case& c : cases) {
    menus().focused = c.focused == 0u ? std::optional<qm_window>(window_->id()) : c.focused;
    menus().focus_unreadable = c.unreadable;
    Platform::get().webview(shell_->id())->url = c.url;
    dispatch("docs");
    dispatch("zoom-in");
    Platform::get().run_posted();
    EXPECT_TRUE(scripts().empty()) << c.name;
    // Neither commands nor zoom act in any of these cases, so the level stays at 0.
    EXPECT_EQ(menu_->zoom_level(), 0) << c.name;
  }
  // The same URL with a fragment is the app page.
  menus().focused = window_->id();
  menus().focus_unreadable = false;
  Platform::get().webview(shell_->id())->url = "vremo://localhost/vremo.html#board";
  dispatch("docs");
  Platform::get().run_posted();
  EXPECT_EQ(scripts().size(), 1u);
}

// The set-up step wires the menu: its events, the resets at page loads and at the window's end.
class MenuWiringTest : public testing_support::ShellTest {};

// Runs the full shell set-up instead of the fixture above and reaches the menu through the Bridge
// that the set-up stores behind the webview's bridge context.
TEST_F(MenuWiringTest, TheSetUpStepWiresEventsAndResets) {
  start_app();
  const qm_webview shell = shell_id();
  const auto* bridge = static_cast<std::shared_ptr<Bridge>*>(platform().webview(shell)->bridge_context);
  ASSERT_NE(bridge, nullptr);
  const std::shared_ptr<ApplicationMenu> menu = (*bridge)->menu;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menus().application_window, window_id());
  launch_->dispatch.subscriptions->add(kMenuCommandChannel);
  menus().focused = window_id();
  // Puts the webview on the app page so that the chosen items below are accepted.
  platform().load(shell, QM_LOAD_STARTED, kAppPage);
  const auto state = args_of(R"([{"available": ["docs", "git"], "active": "git"}])");
  ASSERT_TRUE(menu->receive(state).has_value());
  // The menu-event hook hands chosen items to the menu.
  EXPECT_TRUE(menus().choose("docs"));
  EXPECT_TRUE(menus().choose("zoom-in"));
  platform().run_posted();
  EXPECT_EQ(platform().webview(shell)->scripts.size(), 1u);
  // The zoom reached the shell webview, so it recorded one factor.
  EXPECT_EQ(menus().zooms[shell].size(), 1u);
  // Every page-load start empties the menu; the zoom level stays.
  platform().load(shell, QM_LOAD_STARTED, "vremo://localhost/bridge-wait.html");
  EXPECT_EQ(menu->state(), menu::State{});
  EXPECT_FALSE(menus().item("docs")->enabled);
  EXPECT_EQ(menus().titles(menus().application_menu).size(), 6u);
  // The state resets, but the zoom level of 1 from the earlier zoom-in is kept.
  EXPECT_EQ(menu->zoom_level(), 1);
  // So does the main window's end.
  ASSERT_TRUE(menu->receive(state).has_value());
  // Closing the main window must also clear the state and disable the items.
  EXPECT_TRUE(platform().request_close(window_id()));
  EXPECT_EQ(menu->state(), menu::State{});
  EXPECT_FALSE(menus().item("git")->enabled);
}

}  // namespace
}  // namespace qm::shell
