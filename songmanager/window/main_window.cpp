#include "songmanager/window/main_window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSizeGrip>
#include <QSignalBlocker>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <iostream>

#include "platform/message_box.hpp"
#include "songmanager/transcode/transcoder.hpp"
#include "songmanager/window/about_box.hpp"
#include "songmanager/window/cut_text_tips.hpp"

namespace songmanager::window {
namespace {

// Without a dock the song list tells what to try, in the words the command line uses (also on
// the error stream, for a zolsync started from a terminal); the look at the bus is made once per
// loss of the dock.
void ShowDockHint(QTreeWidget* songs, const std::function<std::string()>& hint, bool no_dock) {
  if (songs == nullptr || !hint || songs->property("zolaria_no_dock").toBool() == no_dock) return;
  songs->setProperty("zolaria_no_dock", no_dock);
  // The list's empty area is its viewport, which shows the tip.
  if (!no_dock) {
    songs->viewport()->setToolTip({});
    return;
  }
  const std::string text = hint();
  songs->viewport()->setToolTip(QString::fromStdString(text).trimmed());
  std::cerr << "zolsync: " << text << std::flush;
}


const QColor kFace(210, 251, 234);
const QColor kGreen(0, 255, 0);
constexpr int kIdRole = TreeItems::kIdRole;
const QPoint kDragHotSpot(8, 8);

QString Latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

// Our drawing of the watch in the look the core gives for its state.
QPixmap WatchPixmap(WatchLook look) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(60, 60, 60));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(11, 0, 10, 32, 3, 3);
  p.setBrush(look == WatchLook::kLit ? kGreen : look == WatchLook::kResting ? QColor(70, 150, 70) : QColor(160, 170, 166));
  p.setPen(QPen(Qt::black, 1.5));
  p.drawEllipse(QRectF(4, 6, 24, 20));
  p.setPen(QPen(Qt::black, 2));
  p.drawLine(16, 16, 16, 10);
  p.drawLine(16, 16, 21, 16);
  if (look == WatchLook::kNoDock) {
    p.setPen(QPen(QColor(230, 40, 40), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(5, 27, 27, 5);
  }
  return pixmap;
}

QIcon WatchIcon(int icon) { return QIcon(WatchPixmap(IconLook(icon))); }

void Colour(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Base, kFace);
  pal.setColor(QPalette::Window, kFace);
  pal.setColor(QPalette::Button, kFace);
  pal.setColor(QPalette::Text, Qt::black);
  pal.setColor(QPalette::ButtonText, Qt::black);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

QLabel* StaticText(QWidget* parent, const QString& text, Qt::Alignment align) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(align | Qt::AlignVCenter);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  return label;
}

}  // namespace

MainWindow::MainWindow(CardLibrary& library, WindowOptions options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), library_(library), options_(std::move(options)) {
  setWindowTitle(kProductName);
  font_ = QFont("Arial");
  font_.setPointSize(9);
  setFont(font_);
  const QFontMetrics metrics(font_);
  const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  base_x_ = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
  base_y_ = metrics.height();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  core_ = std::make_unique<SongManager>(library, *this, options_.settings);
  // The card library's dialogs, parented to the main window's message window, show over this.
  widget_binding_ = std::make_unique<platform::qt::WidgetBinding>(core_->main_window(), this);
  core_->set_copy_maker([](const std::string& source, std::string& error,
                           const std::function<bool(uint64_t, uint64_t)>& progress) -> std::string {
    if (!TranscoderAvailable()) {
      error = TranscoderMissingText();
      return {};
    }
    return MakeCachedCopy(source, kDefaultTranscodeRate, error, progress).string();
  });
  Build();
  core_->Initialise(options_.drives, options_.character_folders);
  for (const FileType& t : core_->file_types()) file_types_->addItem(Latin1(t.description));
  file_types_->setCurrentIndex(0);
  connect(file_types_, &QComboBox::currentIndexChanged, this, [this](int line) {
    if (line < 0 || refreshing_) return;
    core_->OnFileTypeChanged(static_cast<size_t>(line));
    FillTree();
  });
  FillTree();
  RefreshCharacters();
  RefreshInfo();
  RefreshButtons();
  RefreshIcon();
  RefreshStatus();
  // The transport tells the core of arriving docks; where it cannot (no hotplug), this look now
  // and then stands in, and only while no dock is open.
  auto* arrivals = new QTimer(this);
  connect(arrivals, &QTimer::timeout, this, [this] {
    if (shown_once_ && !shut_down_) core_->OnArrivalPoll();
  });
  arrivals->start(2000);
}

MainWindow::~MainWindow() {
  if (!shut_down_) core_->Shutdown(WindowGeometry{x(), y(), width(), height(), isMinimized() || isMaximized()});
}

QRect MainWindow::DialogRect(int x, int y, int w, int h) const {
  return QRect(x * base_x_ / 4, y * base_y_ / 8, w * base_x_ / 4, h * base_y_ / 8);
}

void MainWindow::Place(QWidget* widget, int id, int height) {
  const TemplateControl* c = FindTemplateControl(id);
  widget->setGeometry(DialogRect(c->x, c->y, c->width, height > 0 ? height : c->height));
}

// A bitmap button at its template place, its picture's size, with its face's label and tooltip.
BitmapButton* MainWindow::AddButton(int id) {
  const TemplateControl* c = FindTemplateControl(id);
  const ButtonFace* face = FindButtonFace(id);
  auto* b = new BitmapButton(id, QString::fromUtf8(face->label), QSize(c->width, c->height), this,
                             face->round ? ButtonLook::kRound : ButtonLook::kPlain);
  b->setObjectName(c->text);
  b->move(DialogRect(c->x, c->y, 0, 0).topLeft());
  b->setToolTip(face->tip);
  buttons_[id] = b;
  return b;
}

BitmapButton* MainWindow::button(int id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void MainWindow::Build() {
  resize(DialogRect(0, 0, kMainWindowWidth, kMainWindowHeight).size());

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree");
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  Colour(tree_);
  Place(tree_, kTreeControl);
  file_types_ = new QComboBox(this);
  file_types_->setObjectName("fileTypes");
  Colour(file_types_);
  Place(file_types_, kFileTypeControl, 12);  // the closed box; its list drops below

  songs_ = new QTreeWidget(this);
  songs_->setObjectName("songList");
  songs_->setColumnCount(4);
  songs_->setHeaderLabels({kSongColumns[0], kSongColumns[1], kSongColumns[2], kSongColumns[3]});
  songs_->header()->setSectionsClickable(false);
  songs_->setRootIsDecorated(false);
  songs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  songs_->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (int c = 0; c < 4; ++c) songs_->setColumnWidth(c, kSongListColumns[c].width);
  songs_->headerItem()->setTextAlignment(0, Qt::AlignCenter);
  songs_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  songs_->headerItem()->setTextAlignment(3, Qt::AlignCenter);
  Colour(songs_);
  Place(songs_, kSongListControl);
  new CutTextTips(songs_);

  free_ = StaticText(this, kNoMemoryText, Qt::AlignRight);
  free_->setObjectName("freeMemory");
  Place(free_, kFreeMemoryText);
  total_ = StaticText(this, kNoMemoryText, Qt::AlignRight);
  total_->setObjectName("totalMemory");
  Place(total_, kTotalMemoryText);
  QLabel* free_caption = StaticText(this, kFreeMemoryCaption, Qt::AlignHCenter);
  Place(free_caption, kFreeMemoryCaptionText);
  QLabel* total_caption = StaticText(this, kTotalMemoryCaption, Qt::AlignHCenter);
  Place(total_caption, kTotalMemoryCaptionText);
  QLabel* character_caption = StaticText(this, kCharacterCaption, Qt::AlignHCenter);
  Place(character_caption, kCharacterCaptionText);

  connect(AddButton(kListUpButton), &QAbstractButton::clicked, this, [this] { core_->MoveSongUp(); });
  connect(AddButton(kListDownButton), &QAbstractButton::clicked, this, [this] { core_->MoveSongDown(); });
  connect(AddButton(kToMmcButton), &QAbstractButton::clicked, this, [this] { core_->DownloadSong(); });
  connect(AddButton(kDeleteButton), &QAbstractButton::clicked, this, [this] { core_->DeleteSongs(); });
  connect(AddButton(kRenewalButton), &QAbstractButton::clicked, this, [this] { core_->UpdateWatch(); });
  connect(AddButton(kInitButton), &QAbstractButton::clicked, this, [this] { core_->FormatMemory(); });
  connect(AddButton(kSelectButton), &QAbstractButton::clicked, this,
          [this] { core_->SelectCharacter(characters_->currentRow()); });
  connect(AddButton(kKavroButton), &QAbstractButton::clicked, this, [this] { ShowAboutBox(); });
  connect(AddButton(kEndButton), &QAbstractButton::clicked, this, [this] { core_->ExitApplication(); });
  connect(AddButton(kSmallButton), &QAbstractButton::clicked, this, [this] { showMinimized(); });
  connect(AddButton(kHelpButton), &QAbstractButton::clicked, this, [this] { OpenHelp(); });
  connect(AddButton(kMp3TagButton), &QAbstractButton::clicked, this, [this] { core_->ToggleInfoMode(); });
  // The round buttons sit in the top right corner whatever the font makes of the units.
  button(kEndButton)->move(width() - 20, 3);
  button(kSmallButton)->move(width() - 40, 3);
  button(kHelpButton)->move(width() - 60, 3);

  auto* banner = StaticText(this, kBannerText, Qt::AlignLeft);
  QFont banner_font("Arial");
  banner_font.setPixelSize(14);
  banner_font.setBold(true);
  banner->setFont(banner_font);
  QPalette banner_palette = banner->palette();
  banner_palette.setColor(QPalette::WindowText, kGreen);
  banner->setPalette(banner_palette);
  Place(banner, kBannerBitmap);
  logo_ = new QLabel(this);
  logo_->setObjectName("logo");
  logo_->setFixedSize(16, 16);
  logo_->move(DialogRect(5, 1, 0, 0).topLeft());
  // Under the lower area: the watch's state, or why a command did nothing; whole in its tooltip.
  status_ = StaticText(this, QString(), Qt::AlignLeft);
  status_->setObjectName("statusLine");
  QFont status_font = font_;
  status_font.setPointSize(8);
  status_->setFont(status_font);
  Place(status_, kStatusLine);

  characters_ = new QListWidget(this);
  characters_->setObjectName("characters");
  Colour(characters_);
  Place(characters_, kCharacterList);
  // The list ends above the Select button, as a list of whole rows does, instead of under it.
  characters_->resize(characters_->width(), button(kSelectButton)->y() - 3 - characters_->y());
  connect(characters_, &QListWidget::itemDoubleClicked, this,
          [this] { core_->SelectCharacter(characters_->currentRow()); });
  characters_->installEventFilter(this);

  info_ = new QTreeWidget(this);
  info_->setObjectName("infoView");
  info_->setColumnCount(2);
  info_->setHeaderHidden(true);
  info_->setRootIsDecorated(false);
  info_->setSelectionMode(QAbstractItemView::SingleSelection);
  info_->setColumnWidth(0, kInfoColumnWidths[0]);
  info_->setColumnWidth(1, kInfoColumnWidths[1]);
  info_->setContextMenuPolicy(Qt::CustomContextMenu);
  Colour(info_);
  connect(info_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowInfoMenu(at); });
  info_->installEventFilter(this);
  // Inside its frame, MP3TAG under it.
  const TemplateControl* f = FindTemplateControl(kInfoFrame);
  const QRect frame = DialogRect(f->x, f->y, f->width, f->height);
  const InfoPlacement place = PlaceInfoView({frame.left(), frame.top(), frame.width(), frame.height()},
                                            QFontMetrics(font_).height() + 4, button(kMp3TagButton)->height());
  info_->setGeometry(place.view.x, place.view.y, place.view.width, place.view.height);
  button(kMp3TagButton)->move(button(kMp3TagButton)->x(), place.button_top);

  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (refreshing_ || item == nullptr) return;
    const TreeItemId id = item->data(0, kIdRole).toUInt();
    core_->OnTreeSelectionChanged(id);
  });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { core_->OnTreeDoubleClick(item->data(0, kIdRole).toUInt()); });
  tree_items_ = new TreeItems(tree_, core_->tree(), [this](TreeItemId id) { return core_->OnFolderChanged(id); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    core_->OnTreeItemExpanding(TreeItems::Id(item));
    tree_items_->Opened(item);
  });
  connect(songs_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (refreshing_) return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : songs_->selectedItems()) rows.push_back(songs_->indexOfTopLevelItem(item));
    core_->SetSelectedRows(rows);
    core_->OnSongSelectionChanged();
  });
  tree_->viewport()->installEventFilter(this);
  songs_->viewport()->installEventFilter(this);
  songs_->viewport()->setAcceptDrops(true);  // a playlist from a file manager
  songs_->installEventFilter(this);
  InstallWatchMenus();

  // Room for a real music folder: the default size is the template's and the least; beyond it
  // the tree and the song list take the room, the right-hand controls keep to the right edge and
  // the lower area to the bottom.
  setMinimumSize(size());
  grip_ = new QSizeGrip(this);
  grip_->setObjectName("sizeGrip");
  grip_->setToolTip(kTipResize);
  grip_->resize(12, 12);
  base_size_ = size();
  const auto anchor = [this](QWidget* w, double move_x, double move_y, double grow_x, double grow_y) {
    anchors_.push_back({w, w->geometry(), move_x, move_y, grow_x, grow_y});
  };
  anchor(tree_, 0, 0, 0.5, 1);
  anchor(file_types_, 0, 1, 0.5, 0);
  anchor(button(kToMmcButton), 0.5, 0, 0, 0);
  for (ControlId id : {kDeleteButton, kRenewalButton, kInitButton}) anchor(button(id), 0.5, 1, 0, 0);
  anchor(songs_, 0.5, 0, 0.5, 1);
  for (QWidget* w : std::initializer_list<QWidget*>{free_, total_, free_caption, total_caption,
                                                    button(kListUpButton), button(kListDownButton),
                                                    button(kEndButton), button(kSmallButton), button(kHelpButton)})
    anchor(w, 1, 0, 0, 0);
  anchor(info_, 0, 1, 0, 0);
  anchor(button(kMp3TagButton), 0, 1, 0, 0);
  for (QWidget* w : std::initializer_list<QWidget*>{characters_, character_caption, button(kSelectButton)})
    anchor(w, 1, 1, 0, 0);
  anchor(status_, 0, 1, 1, 0);
  Relayout();
}

QRect MainWindow::Anchored(const QRect& base, double move_x, double move_y, double grow_x, double grow_y) const {
  const int dx = width() - base_size_.width(), dy = height() - base_size_.height();
  return QRect(base.x() + static_cast<int>(dx * move_x), base.y() + static_cast<int>(dy * move_y),
               base.width() + static_cast<int>(dx * grow_x), base.height() + static_cast<int>(dy * grow_y));
}

void MainWindow::Relayout() {
  for (const Anchor& a : anchors_)
    if (a.widget != nullptr) a.widget->setGeometry(Anchored(a.base, a.move_x, a.move_y, a.grow_x, a.grow_y));
  if (grip_ != nullptr) grip_->move(width() - grip_->width(), height() - grip_->height());
  RefreshStatus();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!base_size_.isEmpty()) Relayout();
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  // The background, double-clicked, makes the window fill the screen, and back.
  if (event->button() != Qt::LeftButton) return;
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

// ---- the folder tree ----

void MainWindow::FillTree() {
  refreshing_ = true;
  tree_items_->Fill();
  refreshing_ = false;
}

QTreeWidgetItem* MainWindow::TreeItem(TreeItemId id) const { return tree_items_->Find(id); }

// ---- state to widgets ----

void MainWindow::Changed(uint32_t changes) {
  if (changes & (kSongListChanged | kSelectionChanged)) RefreshSongList();
  if (changes & kMemoryChanged) {
    free_->setText(Latin1(core_->free_memory_text()));
    total_->setText(Latin1(core_->total_memory_text()));
  }
  // What a button can act on follows the selection as much as the Part's own states.
  if (changes & (kButtonsChanged | kSelectionChanged | kFramesChanged | kSongListChanged)) RefreshButtons();
  if (changes & kIconChanged) RefreshIcon();
  if (changes & kInfoChanged) RefreshInfo();
  if (changes & kCharactersChanged) RefreshCharacters();
  if (changes & (kCharactersChanged | kInfoChanged | kFramesChanged | kSelectionChanged)) RefreshCharacterLine();
  if (changes & kFramesChanged) update();
  RefreshStatus();
  if (changes & kTreeChanged) {
    // An item the core dropped goes from the tree after the event that dropped it.
    QTimer::singleShot(0, this, [this] { tree_items_->DropGone(); });
  }
}

void MainWindow::RefreshSongList() {
  if (songs_ == nullptr) return;
  refreshing_ = true;
  const auto& rows = core_->song_rows();
  while (songs_->topLevelItemCount() > static_cast<int>(rows.size())) delete songs_->takeTopLevelItem(songs_->topLevelItemCount() - 1);
  while (songs_->topLevelItemCount() < static_cast<int>(rows.size())) songs_->addTopLevelItem(new QTreeWidgetItem());
  for (size_t i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = songs_->topLevelItem(static_cast<int>(i));
    item->setText(0, Latin1(rows[i].number));
    item->setText(1, QString::fromLocal8Bit(rows[i].name.c_str()));
    item->setText(2, Latin1(rows[i].size));
    item->setText(3, Latin1(rows[i].date));
    item->setTextAlignment(0, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignCenter);
  }
  RefreshSelection();
  refreshing_ = false;
}

void MainWindow::RefreshSelection() {
  const bool was = refreshing_;
  refreshing_ = true;
  songs_->clearSelection();
  for (int r : core_->selected_rows())
    if (QTreeWidgetItem* item = songs_->topLevelItem(r)) item->setSelected(true);
  refreshing_ = was;
}

void MainWindow::RefreshInfo() {
  if (info_ == nullptr) return;
  const auto& rows = core_->info_rows();
  const int selected = info_->currentItem() != nullptr ? info_->indexOfTopLevelItem(info_->currentItem()) : -1;
  info_->clear();
  for (const InfoRow& r : rows) info_->addTopLevelItem(new QTreeWidgetItem({Latin1(r.title), Latin1(r.value)}));
  if (selected >= 0 && selected < info_->topLevelItemCount()) info_->setCurrentItem(info_->topLevelItem(selected));
  if (BitmapButton* b = button(kMp3TagButton)) {
    b->setText(core_->info_mode() == InfoMode::kTag ? kTagModeText : kDetailModeText);
    b->update();
  }
}

void MainWindow::RefreshButtons() {
  for (ControlId id : kStateButtons)
    if (BitmapButton* b = button(id)) b->setEnabled(core_->usable(id));
  if (BitmapButton* b = button(kSelectButton)) b->setEnabled(core_->usable(kSelectButton));
  ShowDockHint(songs_, options_.no_dock_hint, shown_once_ && core_->current_interface() == nullptr);
}

void MainWindow::RefreshCharacters() {
  if (characters_ == nullptr) return;
  characters_->clear();
  for (const CharacterLine& line : core_->character_lines()) characters_->addItem(QString::fromLocal8Bit(line.text.c_str()));
}

// The highlight in the character list is the character of what is selected, or none.
void MainWindow::RefreshCharacterLine() {
  if (characters_ == nullptr) return;
  const int line = core_->character_line();
  if (line == characters_->currentRow() && (line < 0 || characters_->currentItem()->isSelected())) return;
  const QSignalBlocker quiet(characters_);
  if (line < 0) {
    characters_->clearSelection();
    characters_->setCurrentRow(-1);
  } else {
    characters_->setCurrentRow(line);
  }
}

void MainWindow::RefreshIcon() { setWindowIcon(WatchIcon(core_->icon())); }

void MainWindow::RefreshStatus() {
  if (status_ == nullptr) return;
  const WatchState state = core_->watch_state();
  const QString text = Latin1(core_->status_text());
  status_->setToolTip(text);
  status_->setText(status_->fontMetrics().elidedText(text, Qt::ElideRight, status_->width()));
  QPalette pal = status_->palette();
  const bool notice = !core_->notice().empty();
  pal.setColor(QPalette::WindowText, QColor::fromRgb(StatusColour(notice, state == WatchState::kCardConnected)));
  status_->setPalette(pal);
  if (state != logo_state_ || logo_->pixmap().isNull()) {
    logo_state_ = state;
    logo_->setPixmap(WatchPixmap(LogoLook(state)).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo_->setToolTip(Latin1(core_->status_text()));
  }
}

QColor MainWindow::TreeFrameColour() const { return core_->pc_file_selected() ? kGreen : QColor(Qt::black); }
QColor MainWindow::SongFrameColour() const { return core_->watch_song_selected() ? kGreen : QColor(Qt::black); }

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setPen(QColor(90, 90, 90));
  p.drawRect(Anchored(DialogRect(6, 140, 356, 123), 0, 1, 1, 0));   // the lower area
  p.setPen(QColor(60, 60, 60));
  p.drawRect(Anchored(DialogRect(14, 149, 213, 106), 0, 1, 0, 0));  // around the information view
  p.drawRect(Anchored(DialogRect(238, 149, 115, 106), 1, 1, 0, 0)); // around the character area
  // The selection frames, 2 pixels wide, 2 pixels outside their controls.
  const auto frame = [&](QWidget* w, const QColor& colour) {
    p.setPen(QPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(w->geometry().adjusted(-2, -2, 1, 1));
  };
  frame(tree_, TreeFrameColour());
  frame(songs_, SongFrameColour());
}

// ---- events ----

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  // After the show, as the window's own show message comes.
  QTimer::singleShot(0, this, [this] {
    const LoadedSettings loaded = core_->OnFirstShow();
    if (loaded.position) move(loaded.position->first, loaded.position->second);
    RefreshInfo();
  });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!shut_down_) {
    shut_down_ = true;
    core_->Shutdown(WindowGeometry{x(), y(), width(), height(), isMinimized() || isMaximized()});
  }
  QWidget::closeEvent(event);
}

void MainWindow::CloseMainWindow() { close(); }

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_from_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - drag_from_);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape close nothing.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_->viewport()) return TreeDragEvent(event);
  if (watched == songs_->viewport()) return SongDragEvent(event);
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == songs_ && key->key() == Qt::Key_Delete) {
      core_->DeleteSongs();
      return true;
    }
    if (watched == characters_ && key->key() == Qt::Key_F5) {
      core_->FillCharacterList();
      return true;
    }
    if (watched == info_ && key->matches(QKeySequence::Copy)) {
      CopyInfo();
      return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) return true;
  }
  if (watched == songs_ && event->type() == QEvent::FocusIn && core_->watch_song_selected())
    core_->OnSongSelectionChanged();
  if (watched == tree_ && event->type() == QEvent::FocusIn && !core_->pc_file_selected() && tree_->currentItem())
    core_->OnTreeSelectionChanged(tree_->currentItem()->data(0, kIdRole).toUInt());
  return QWidget::eventFilter(watched, event);
}

bool MainWindow::TreeDragEvent(QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::LeftButton) {
        press_at_ = mouse->position().toPoint();
        QTreeWidgetItem* item = tree_->itemAt(press_at_);
        pressed_item_ = item != nullptr ? item->data(0, kIdRole).toUInt() : 0;
      }
      return false;
    case QEvent::MouseMove:
      if (tree_dragging_) {
        if (drag_image_ != nullptr) drag_image_->move(tree_->viewport()->mapToGlobal(mouse->position().toPoint()) - kDragHotSpot);
        return true;
      }
      if ((mouse->buttons() & Qt::LeftButton) && pressed_item_ != 0 &&
          (mouse->position().toPoint() - press_at_).manhattanLength() >= QApplication::startDragDistance()) {
        const TreeItemId id = std::exchange(pressed_item_, 0);
        if (QTreeWidgetItem* item = TreeItem(id)) {
          refreshing_ = true;
          tree_->setCurrentItem(item);
          refreshing_ = false;
        }
        tree_dragging_ = core_->OnTreeBeginDrag(id);
        if (tree_dragging_) {
          tree_->viewport()->setCursor(Qt::DragCopyCursor);
          ShowDragImage(TreeItem(id), tree_->viewport()->mapToGlobal(mouse->position().toPoint()));
        }
        return tree_dragging_;
      }
      return false;
    case QEvent::MouseButtonRelease: {
      pressed_item_ = 0;
      if (!tree_dragging_) return false;
      tree_dragging_ = false;
      tree_->viewport()->unsetCursor();
      if (drag_image_ != nullptr) drag_image_->hide();
      const QPoint global = tree_->viewport()->mapToGlobal(mouse->position().toPoint());
      if (songs_->rect().contains(songs_->mapFromGlobal(global))) {
        QTreeWidgetItem* row = songs_->itemAt(songs_->viewport()->mapFromGlobal(global));
        core_->DropSongFile(row != nullptr ? songs_->indexOfTopLevelItem(row) : -1);
        update();
      }
      return true;
    }
    default: return false;
  }
}

// The dragged item's image and name, following the mouse with its hot spot at (8, 8).
void MainWindow::ShowDragImage(QTreeWidgetItem* item, const QPoint& global) {
  if (item == nullptr) return;
  if (drag_image_ == nullptr) {
    drag_image_ = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    drag_image_->setObjectName("dragImage");
    drag_image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    Colour(drag_image_);
  }
  const QPixmap icon = item->icon(0).pixmap(16, 16);
  const QString text = item->text(0).trimmed();
  const QFontMetrics metrics(font_);
  QPixmap image(20 + metrics.horizontalAdvance(text) + 4, std::max(18, metrics.height() + 2));
  image.fill(kFace);
  QPainter p(&image);
  p.drawPixmap(1, (image.height() - 16) / 2, icon);
  p.setFont(font_);
  p.drawText(QRect(20, 0, image.width() - 20, image.height()), Qt::AlignVCenter, text);
  p.end();
  drag_image_->setPixmap(image);
  drag_image_->resize(image.size());
  drag_image_->move(global - kDragHotSpot);
  drag_image_->show();
}

// One local playlist file from outside the window (text/uri-list); empty for any other drop.
static QString DroppedPlaylist(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile()) return {};
  const QString path = data->urls()[0].toLocalFile();
  return IsPlaylistItemName(QFileInfo(path).fileName().toStdString()) ? path : QString();
}

bool MainWindow::SongDragEvent(QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove) {
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (!DroppedPlaylist(drag->mimeData()).isEmpty()) drag->acceptProposedAction();
    else drag->ignore();
    return true;
  }
  if (type == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QString path = DroppedPlaylist(drop->mimeData());
    if (path.isEmpty()) {
      drop->ignore();
      return true;
    }
    drop->acceptProposedAction();
    QTreeWidgetItem* row = songs_->itemAt(drop->position().toPoint());
    const int hit = row != nullptr ? songs_->indexOfTopLevelItem(row) : -1;
    // After the drop's event: the sends show boxes and dialogs of their own.
    QTimer::singleShot(0, this, [this, path, hit] {
      core_->DropOutsidePlaylist(path.toStdString(), hit);
      update();
    });
    return true;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::RightButton) return true;  // no selection change
      if (mouse->button() == Qt::LeftButton) {
        press_at_ = mouse->position().toPoint();
        QTreeWidgetItem* row = songs_->itemAt(press_at_);
        pressed_row_ = row != nullptr ? songs_->indexOfTopLevelItem(row) : -1;
      }
      return false;
    case QEvent::MouseMove:
      if (song_dragging_) return true;
      if ((mouse->buttons() & Qt::LeftButton) && pressed_row_ >= 0 && core_->selected_rows().size() == 1 &&
          (mouse->position().toPoint() - press_at_).manhattanLength() >= QApplication::startDragDistance()) {
        song_dragging_ = true;
        songs_->viewport()->setCursor(Qt::DragMoveCursor);
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease: {
      pressed_row_ = -1;
      if (!song_dragging_) return false;
      song_dragging_ = false;
      songs_->viewport()->unsetCursor();
      const QPoint global = songs_->viewport()->mapToGlobal(mouse->position().toPoint());
      if (songs_->rect().contains(songs_->mapFromGlobal(global))) {
        QTreeWidgetItem* row = songs_->itemAt(songs_->viewport()->mapFromGlobal(global));
        core_->MoveSongTo(row != nullptr ? songs_->indexOfTopLevelItem(row) : -1);
      }
      return true;
    }
    default: return false;
  }
}

// ---- the information view, dialogs, help ----

void MainWindow::ShowInfoMenu(const QPoint& at) {
  QTreeWidgetItem* row = info_->currentItem();
  if (row == nullptr || !info_->rect().contains(at)) return;
  QMenu menu(this);
  QAction* copy = menu.addAction(kCopyMenuText);
  QAction* genre = menu.addAction(kGenreSwitchText);
  genre->setEnabled(row->text(0) == kGenreRowTitle);
  QAction* chosen = menu.exec(info_->viewport()->mapToGlobal(at));
  if (chosen == copy) CopyInfo();
  if (chosen == genre) core_->ToggleGenreOffset();
}

void MainWindow::CopyInfo() {
  QTreeWidgetItem* row = info_->currentItem();
  if (row == nullptr) return;
  const std::string value = core_->CopyInfoValue(info_->indexOfTopLevelItem(row));
  if (!value.empty()) QApplication::clipboard()->setText(Latin1(value));
}

int MainWindow::ChooseDock(const std::vector<std::string>& lines) {
  QDialog dialog(this, Qt::Dialog | Qt::FramelessWindowHint);
  dialog.setObjectName("selectWatch");
  QPalette pal = dialog.palette();
  pal.setColor(QPalette::Window, Qt::black);
  dialog.setPalette(pal);
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(kSelectWatchText, &dialog);
  QPalette green = text->palette();
  green.setColor(QPalette::WindowText, kGreen);
  text->setPalette(green);
  text->setAlignment(Qt::AlignCenter);
  auto* list = new QListWidget(&dialog);
  Colour(list);
  for (const auto& line : lines) list->addItem(Latin1(line));
  list->setCurrentRow(0);
  auto* ok = new QPushButton(kOkText, &dialog);
  layout->addWidget(text);
  layout->addWidget(list);
  layout->addWidget(ok);
  connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.resize(DialogRect(0, 0, 155, 105).size());
  return dialog.exec() == QDialog::Accepted ? std::max(0, list->currentRow()) : 0;
}

void MainWindow::ShowAboutBox() {
  AboutBox box(this, library_.LoadedFile());
  box.exec();
}

void MainWindow::OpenHelp() {
  std::error_code ec;
  if (options_.help_file.empty() || !std::filesystem::is_regular_file(options_.help_file, ec)) {
    platform::ShowMessageBox(kHelpMissingText + options_.help_file.string(), kErrorCaption,
                             platform::MessageIcon::Error);
    return;
  }
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(options_.help_file.string()));
  const auto open = options_.open_url ? options_.open_url : [](const QUrl& u) { return QDesktopServices::openUrl(u); };
  if (open(url)) return;
  // No program opens HTML here: the manual in a window of our own.
  if (help_ == nullptr) {
    help_ = new QTextBrowser(this);
    help_->setWindowFlag(Qt::Window);
    help_->setObjectName("helpWindow");
    help_->setWindowTitle(QString(kProductName) + " " + kTipHelp);
    help_->setOpenExternalLinks(true);
    help_->resize(DialogRect(0, 0, 300, 300).size());
    // Over the main window, not wherever the screen's corner is.
    const QPoint at = frameGeometry().center() - help_->rect().center();
    help_->move(std::max(0, at.x()), std::max(0, at.y()));
  }
  help_->setSource(url);
  help_->show();
  help_->raise();
  help_->activateWindow();
}

}  // namespace songmanager::window
