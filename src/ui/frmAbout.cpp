/*
 * Lays out a fixed-size dialog in twips and looks up a system information program through
 * SystemServices when its second button is pressed. The constructor builds the controls and then
 * fills in the title and version. StartSysInfo asks GetKeyValue for up to two registry values,
 * starts the program they lead to, and shows a message if no start succeeds. GetKeyValue reports
 * failure either by returning false or by throwing, and StartSysInfo handles both.
 */
#include "ui/frmAbout.h"

#include "app/AppInfo.h"
#include "app/MessageBoxes.h"
#include "ui/AppIcon.h"
#include "ui/core/SystemServices.h"
#include "windowparts/Twips.h"
#include "windowparts/WindowParts.h"

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace {

// Query and set value, create and enumerate sub-keys, notify, create link, read control.
constexpr quint32 KeyAccessMask = 0x2003F;
// Serves both as the capacity handed to queryValue and as the largest size GetKeyValue accepts
// back.
constexpr quint32 ValueBufferSize = 1024;

// The leading separator lets this be appended directly to the directory read from the second key.
const QString SysInfoProgram = QStringLiteral("\\MSINFO32.EXE");

// Wrapping with top-left alignment makes longer text run downwards from the given corner instead
// of being centred vertically in the box.
QLabel *addTextLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                     int width, int height)
{
    QLabel *label = addLabel(parent, name, text, left, top, width, height);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// One element of the etched separator: a line drawn as a thin filled strip.
void addLine(QWidget *parent, int index, const QColor &colour, int left, int top, int right,
             int thickness)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("Line1"));
    line->setProperty("index", index);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colour);
    line->setPalette(palette);
    // Position and length are converted from twips, while thickness is already in pixels, so a
    // strip of 1 stays one pixel thick at any scale.
    line->setGeometry(twipsToPixelsX(left, line), twipsToPixelsY(top, line),
                      twipsToPixelsX(right - left, line), thickness);
}

// VB-style text formatting of a "&h" literal: the number it denotes, in decimal.
QString formatHexLiteral(const QString &digits)
{
    // The digits "1A" give "26". Empty text, a character that is not a hex digit, or a number
    // beyond 64 bits clears ok, and the literal comes back with its "&h" prefix.
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    return ok ? QString::number(value) : QStringLiteral("&h") + digits;
}

} // namespace

frmAbout::frmAbout(MessageBoxes &messageBoxes, SystemServices &services, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                      | Qt::MSWindowsFixedSizeDialogHint)
    , m_messageBoxes(messageBoxes)
    , m_services(services)
{
    setObjectName(QStringLiteral("frmAbout"));
    // Closing deletes the object, so it must be created with new and no caller may use its pointer
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // Must come before Form_Load, which writes through label pointers that are null until the
    // controls exist.
    buildControls();
    Form_Load();
}

void frmAbout::buildControls()
{
    // With 15 twips to a pixel, as at 96 dpi, this is 382 by 237 pixels.
    setFixedSize(twipsToPixelsX(5730, this), twipsToPixelsY(3555, this));

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("picIcon"));
    icon->setPixmap(appIconPixmap(32, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setAccessibleName(tr("Aleacast icon"));
    placeInTwips(icon, 240, 240, 540, 540);

    // Title and version start empty here; Form_Load supplies their text.
    m_lblTitle = addTextLabel(this, "lblTitle", {}, 1050, 240, 3885, 480);
    QFont titleFont = m_lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    m_lblTitle->setFont(titleFont);
    m_lblVersion = addTextLabel(this, "lblVersion", {}, 1050, 780, 3885, 225);
    addTextLabel(this, "lblDescription",
                 tr("A Network-Aware Dice Roller for use in dicing games played via the internet!"),
                 1080, 1125, 3885, 450);
    addTextLabel(this, "lblMaker", tr("Made by the Aleacast developers."), 1080, 1725, 3885, 255);
    QLabel *disclaimer = addTextLabel(this, "lblDisclaimer",
                                      tr("Aleacast comes with no warranty of any kind.  "
                                         "Roll for fun, not for stakes.  %1")
                                              .arg(AppWebAddress),
                                      255, 2625, 3870, 825);
    QFont small = disclaimer->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    disclaimer->setFont(small);

    // At 15 twips to a pixel the grey strip lies on row 163 and the white one on rows 164 and 165,
    // so they touch and read as one groove.
    addLine(this, 1, QColor(128, 128, 128), 90, 2445, 5654, 1);
    addLine(this, 0, Qt::white, 105, 2460, 5654, 2);

    auto *ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    placeInTwips(ok, 4245, 2625, 1260, 345);
    connect(ok, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    auto *sysInfo = new QPushButton(tr("&System Info..."), this);
    sysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // In the window's own font the caption fills the button to its frame.
    sysInfo->setFont(small);
    placeInTwips(sysInfo, 4260, 3075, 1245, 345);
    connect(sysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
}

void frmAbout::Form_Load()
{
    setWindowTitle(tr("About ") + AppTitle);
    m_lblVersion->setText(
            tr("Version %1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionRevision));
    m_lblTitle->setText(AppTitle);
}

// QDialog sends Esc and the close box here, so these too end in accept() and give the result
// Accepted.
void frmAbout::reject()
{
    cmdOK_Click();
}

void frmAbout::cmdOK_Click()
{
    // The box deletes itself on closing; the next About command builds a new one.
    accept();
}

void frmAbout::cmdSysInfo_Click()
{
    StartSysInfo();
}

// The second key is consulted only when the first lookup returns false. If the first value is
// found but its program does not start, control goes straight to the message. With DesktopServices
// both lookups return false, so the message is what the user gets.
void frmAbout::StartSysInfo()
{
    try {
        QString path;
        if (GetKeyValue(SystemServices::HKEY_LOCAL_MACHINE,
                        QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                        QStringLiteral("PATH"), path)) {
            // The path the first key names is started as it is, without an existence test.
            if (m_services.startProgram(path))
                return;
        } else if (GetKeyValue(SystemServices::HKEY_LOCAL_MACHINE,
                               QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                               QStringLiteral("MSINFO"), path)
                   && m_services.fileExists(path + SysInfoProgram)) {
            if (m_services.startProgram(path + SysInfoProgram))
                return;
        }
    } catch (const std::exception &) {
        // Any failure on the way ends in the one message below.
    }
    m_messageBoxes.show(tr("System Information Is Unavailable At This Time"));
}

// Returns true once a value has been read. An open or query that fails clears KeyVal and returns
// false, while a size out of range throws and leaves KeyVal alone. On each of these paths closeKey
// is called once.
bool frmAbout::GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                           QString &KeyVal)
{
    // Zero gives fail a defined handle to pass to closeKey even when openKey has stored none.
    quint32 key = 0;
    const auto fail = [&] {
        KeyVal.clear();
        m_services.closeKey(key);
        return false;
    };
    if (!m_services.openKey(KeyRoot, KeyName, KeyAccessMask, &key))
        return fail();

    QByteArray buffer(ValueBufferSize, '\0');
    quint32 size = ValueBufferSize;
    quint32 type = 0;
    if (!m_services.queryValue(key, SubKeyRef, &type, buffer, &size))
        return fail();
    // This has to precede the look at the last byte: with size 0, size - 1 would wrap round to
    // 4294967295. The throw bypasses fail, so the key is closed by hand first.
    if (size == 0 || size > ValueBufferSize) {
        m_services.closeKey(key);
        throw std::runtime_error("registry value without data");
    }

    // A value that ends in its terminator loses it; one that does not keeps every character.
    const qsizetype kept = buffer.at(size - 1) == '\0' ? size - 1 : size;
    // Latin-1 turns each byte into one character of the same code. Five bytes holding "C:\W" and a
    // terminator give kept = 4 and the text "C:\W".
    const QString text = QString::fromLatin1(buffer.constData(), kept);
    if (type == SystemServices::REG_SZ) {
        KeyVal = text;
    } else if (type == SystemServices::REG_DWORD) {
        for (qsizetype i = text.size() - 1; i >= 0; --i)
            KeyVal += QString::number(text.at(i).unicode(), 16).toUpper();
        KeyVal = formatHexLiteral(KeyVal);
    }
    m_services.closeKey(key);
    return true;
}
