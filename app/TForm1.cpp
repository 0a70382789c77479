#include "app/TForm1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/isp/LoaderRunner.h"
#include "comm/TComm.h"
#include "isp/PartialImageNotice.h"
#include "platform/Settings.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TCGauge.h"
#include "toolkit/TClickLabel.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TNMUDP.h"
#include "toolkit/TCSpinEdit.h"
#include "toolkit/TOpenDialog.h"
#include "toolkit/TRadioGroup.h"

TForm1* Form1 = nullptr;
const char* const kMainCaption = "Zentrup Tool  QJ V1.00";

void TForm1::BeginUpdateReport() {
    TakeUpdateImage();
    UpdatePending = true;
    LastUpdate = FirmwareUpdateOutcome();
    InitializeDeclined = false;
    VerifyOverCommandPort = false;
}

void ShowException(const char* message) {
    ShowMessage(QString::fromUtf8(message), QString::fromUtf8(kMainCaption), MsgIcon::Error);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QString::fromUtf8(kMainCaption));
    // Title bar with the system menu and a minimize button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The result-code table and the card page carry Chinese texts.
    QFont f = font();
    f.setFamilies({"Nimbus Sans", "DejaVu Sans", "Noto Sans CJK TC"});
    f.setPixelSize(12);
    setFont(f);

    // The design first: every control with its design-time state. No handler is
    // connected yet, so the design selections run nothing.
    BuildConnectionRow();
    BuildPages();
    BuildAuxiliaryControls();
    OpenDialog1 = std::make_unique<TOpenDialog>(
        "Binary file (*.BIN)|*.bin|Hex file (*.HEX)|*.hex|ROM file (*.ROM)|*.rom|All (*.*)|*.*");
    OpenDialog2 = std::make_unique<TOpenDialog>("Binary file (*.BIN)|*.bin|Hex file (*.HEX)|*.hex|All (*.*)|*.*");
    BuildTimers();
    // A program with a window shows its boxes in it, unless a test or the command
    // line installed a service of their own.
    SetDefaultMessageBoxService(&WindowBoxes());
    // The link's and the unit's waits keep the window live.
    link.idle = ProcessMessages;
    ncu.idle = ProcessMessages;
    ncu.port = settings::NcuPort();
    Comm1 = new TComm(this);
    // The loader-based update talks to the boot loader at 19200 baud.
    Comm1->SetBaudRate(br19200);
    ClientSocket1 = new TClientSocket(this);
    // The network update's UDP component; a running update takes its receive
    // event, and what arrives without one is dropped.
    NMUDP1 = new TNMUDP(this);
    NMUDP1->LocalPort = settings::UpdateLocalPort();
    UdpDevicePort = settings::UpdateDevicePort();

    ConnectHandlers();
    CoverOperationControls();
    // The newest window is the program's window (tests make one after another).
    Form1 = this;
    FormCreate();
}

TForm1::~TForm1() {
    // A loader run still on its thread ends before anything it shows on goes.
    Loader.reset();
    SetMessageBoxObserver({});
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!MayCloseNow()) {
        event->ignore();
        return;
    }
    // Closing the window closes whatever is open.
    link.Close();
    CloseLinkComponents();
    if (NcuConnectionOpen()) DisconnectNcu();
    // A network update in progress stops sending and gives up its port.
    UdpTransferStopped = true;
    event->accept();
}

void TForm1::BuildTimers() {
    auto make = [this](int intervalMs, bool running) {
        auto* t = new QTimer(this);
        t->setInterval(intervalMs);
        if (running) t->start();
        return t;
    };
    SystemTime = make(1000, true);
    Timer1 = make(1000, false);
    Timer2 = make(100, false);   // each user sets the interval it needs
    Timer3 = make(0, false);     // started once by a loader run that has ended
    Timer3->setSingleShot(true);
    Timer4 = make(200, false);
    Timer5 = make(100, true);
}

void TForm1::ConnectHandlers() {
    connect(RadioGroup1, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
    // The terminal's two ASCII/HEX choices share the connection-mode handler.
    connect(ASCII_HEX, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
    connect(ASCII_HEX_Display, &TRadioGroup::Click, this, &TForm1::RadioGroup1Click);
    connect(rgTypeSelect, &TRadioGroup::Click, this, &TForm1::rgTypeSelectClick);
    connect(rgModelSelect, &TRadioGroup::Click, this, &TForm1::rgModelSelectClick);
    connect(rgTypeSelect_QJ, &TRadioGroup::Click, this, &TForm1::rgTypeSelect_QJClick);

    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    // The person's typing only: a path set from code (a script, the command line)
    // leaves the status bar to the operation that follows.
    connect(Edit1, &QLineEdit::textEdited, this, &TForm1::ShowImageSummary);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    // Only the user's typing and choosing count as a change of IP, not the
    // history bookkeeping done from code.
    connect(IP->lineEdit(), &QLineEdit::textEdited, this, &TForm1::IPChange);
    connect(IP, &QComboBox::activated, this, &TForm1::IPChange);
    connect(RIZ_CheckBox, &QCheckBox::toggled, this, &TForm1::RIZ_CheckBoxClick);
    connect(MTZ2000_CheckBox, &QCheckBox::toggled, this, &TForm1::MTZ2000_CheckBoxClick);
    connect(NCU_CheckBox, &QCheckBox::toggled, this, &TForm1::NCU_CheckBoxClick);
    connect(TCPIP_Converter, &QCheckBox::toggled, this, &TForm1::TCPIP_ConverterClick);

    connect(Device_ID, &QLineEdit::textChanged, this, &TForm1::Device_IDChange);
    connect(Device_ID1, &TCSpinEdit::OnChange, this, &TForm1::Device_ID1Change);
    connect(Label5, &TClickLabel::Click, this, &TForm1::Label5Click);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);

    connect(SystemTime, &QTimer::timeout, this, &TForm1::SystemTimeTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Timer5, &QTimer::timeout, this, &TForm1::Timer5Timer);

    // The update's progress goes to the bar of its stage; its end is reported once
    // its operation (with every hand-over) has ended.
    connect(this, &TForm1::UpdateProgress, this, [this](UpdateStage stage, int percent) {
        if (stage == UpdateStage::Loader)
            CGauge2->SetProgress(percent);
        else
            ProgressBar1->setValue(percent);
    });
    connect(&Operation, &OperationGuard::Ended, this, [this] {
        if (!UpdatePending) return;
        UpdatePending = false;
        // A failure verdict fails the update.
        const bool succeeded = LastUpdate.Passed();
        // The transfer failed half-way: the technician must know the device may not start.
        if (!LastUpdate.WentThrough() && LastUpdate.imageSent) ShowStatusText(QStringLiteral("Update failed: ") + kPartialImageNotice);
        RecordUpdateOutcome(succeeded);
        // The next press reads its image afresh.
        UpdateImage.reset();
        emit UpdateFinished(succeeded);
    });
    // Every operation leaves its service record when it ends (after the update's
    // own end above has filled in its outcome).
    ConnectOperationRecords();
    ConnectShownDeviceFields();

    // Loader-based update: Timer3's tick takes a run that has ended to its end state.
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);

    connect(btnReadVersion, &QPushButton::clicked, this, &TForm1::btnReadVersionClick);
    connect(btnReadVersion1, &QPushButton::clicked, this, &TForm1::btnReadVersion1Click);
    connect(btnReadVersion_new, &QPushButton::clicked, this, &TForm1::btnReadVersion_newClick);
    // The update button.
    connect(DKV_XS_L_K, &QPushButton::clicked, this, &TForm1::DKV_XS_L_KClick);

    // Service tools and maintenance pages.
    connect(R_W_Command, &TRadioGroup::Click, this, &TForm1::R_W_CommandClick);
    connect(OnlySendData, &QCheckBox::toggled, this, &TForm1::OnlySendDataClick);
    connect(ComboBox1, &QComboBox::currentTextChanged, this, &TForm1::ComboBox1Change);
    connect(SEND, &QPushButton::clicked, this, &TForm1::SENDClick);
    connect(BB_Clear, &QPushButton::clicked, this, &TForm1::BB_ClearClick);
    connect(Timer4, &QTimer::timeout, this, &TForm1::Timer4Timer);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    SystemParameter->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SystemParameter, &QWidget::customContextMenuRequested, this, &TForm1::SystemParameterContextPopup);
    connect(Read, &QPushButton::clicked, this, &TForm1::ReadClick);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);
    connect(Button11, &QPushButton::clicked, this, &TForm1::Button11Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    // Initialize Device page.
    connect(Initialize, &QPushButton::clicked, this, &TForm1::InitializeClick);
}
