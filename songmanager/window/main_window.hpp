#pragma once
// zolsync's main window: the song manager core drawn with Qt widgets placed as the dialog
// template places them (dialog units of Arial 9), without a title bar, black, dragged by its
// background. Every rule lives in the core; this face draws its state and forwards input.
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/qt/message_pump.hpp"
#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/songlist/window_layout.hpp"
#include "songmanager/window/bitmap_button.hpp"
#include "songmanager/window/tree_items.hpp"
#include "songmanager/window/watch_menus.hpp"

class QComboBox;

namespace songmanager::window {

struct WindowOptions {
  std::vector<Drive> drives = MachineDrives();
  std::vector<std::filesystem::path> character_folders;  // empty: the platform's
  SettingsFile settings;
  std::filesystem::path help_file;                        // the manual opened by HELP
  // How HELP asks the desktop to open the manual (Qt's desktop services when empty); false: no
  // program opens it, and the window shows it itself.
  std::function<bool(const QUrl&)> open_url;
  // What to try when no dock is found, as the command line says it; empty: nothing is said.
  std::function<std::string()> no_dock_hint;
};

class MainWindow final : public QWidget, public SongManagerView {
 public:
  MainWindow(CardLibrary& library, WindowOptions options = {});
  ~MainWindow() override;

  SongManager& core() { return *core_; }
  QTreeWidget* tree() const { return tree_; }
  TreeItems& tree_items() const { return *tree_items_; }
  QTreeWidget* song_list() const { return songs_; }
  QTreeWidget* info_view() const { return info_; }
  QListWidget* character_list() const { return characters_; }
  QComboBox* file_types() const { return file_types_; }
  BitmapButton* button(int id) const;
  QLabel* free_label() const { return free_; }
  QLabel* total_label() const { return total_; }
  QLabel* status_line() const { return status_; }
  QLabel* logo() const { return logo_; }
  QWidget* size_grip() const { return grip_; }
  QTextBrowser* help_window() const { return help_; }
  QLabel* drag_image() const { return drag_image_; }
  // The Qt item of a tree item, when it is shown.
  QTreeWidgetItem* TreeItem(TreeItemId id) const;
  // Converts dialog units of the window's font to pixels.
  QRect DialogRect(int x, int y, int w, int h) const;
  // The two selection frames, as painted: green while their flag is set.
  QColor TreeFrameColour() const;
  QColor SongFrameColour() const;
  // The song list's and the folder tree's popup menus (watch_menus.cpp).
  WatchMenus& watch_menus() { return *menus_; }

  // SongManagerView
  int ChooseDock(const std::vector<std::string>& lines) override;
  void CloseMainWindow() override;
  void Changed(uint32_t changes) override;
  bool Progress(const std::string& label, uint64_t done, uint64_t total) override {
    return menus_->Progress(label, done, total);
  }
  void ProgressFinished() override { menus_->ProgressFinished(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  // A control's place at the default size, moved and grown by these shares of the room beyond it.
  struct Anchor {
    QPointer<QWidget> widget;
    QRect base;
    double move_x, move_y, grow_x, grow_y;
  };
  QRect Anchored(const QRect& base, double move_x, double move_y, double grow_x, double grow_y) const;
  void Relayout();
  void InstallWatchMenus();
  // At the place of the template's control `id` (its height, or `height` dialog units).
  void Place(QWidget* widget, int id, int height = 0);
  BitmapButton* AddButton(int id);
  void FillTree();
  void RefreshSongList();
  void RefreshSelection();
  void RefreshInfo();
  void RefreshButtons();
  void RefreshCharacters();
  void RefreshIcon();
  void RefreshCharacterLine();
  void RefreshStatus();
  void ShowInfoMenu(const QPoint& at);
  void CopyInfo();
  void ShowAboutBox();
  void OpenHelp();
  bool TreeDragEvent(QEvent* event);
  void ShowDragImage(QTreeWidgetItem* item, const QPoint& global);
  bool SongDragEvent(QEvent* event);

  CardLibrary& library_;
  WindowOptions options_;
  std::unique_ptr<SongManager> core_;
  std::unique_ptr<platform::qt::WidgetBinding> widget_binding_;
  std::unique_ptr<WatchMenus> menus_;
  QFont font_;
  int base_x_ = 6, base_y_ = 15;
  QTreeWidget* tree_ = nullptr;
  QComboBox* file_types_ = nullptr;
  QTreeWidget* songs_ = nullptr;
  QTreeWidget* info_ = nullptr;
  QListWidget* characters_ = nullptr;
  QLabel* free_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* logo_ = nullptr;
  QLabel* status_ = nullptr;
  WatchState logo_state_ = WatchState::kNoDock;
  std::map<int, BitmapButton*> buttons_;
  std::vector<Anchor> anchors_;
  QSize base_size_;
  QWidget* grip_ = nullptr;
  QPointer<QTextBrowser> help_;
  QLabel* drag_image_ = nullptr;
  TreeItems* tree_items_ = nullptr;
  QPoint drag_from_;
  bool shown_once_ = false;
  bool refreshing_ = false;
  bool shut_down_ = false;
  // Dragging a tree item to the song list, and a song row within it.
  QPoint press_at_;
  TreeItemId pressed_item_ = 0;
  bool tree_dragging_ = false;
  int pressed_row_ = -1;
  bool song_dragging_ = false;
};

}  // namespace songmanager::window
