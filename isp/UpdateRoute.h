#pragma once
// Which update procedure the update button runs, from the selected model family,
// the link mode and the routing boxes. Kept apart from the window so the choice can
// be checked on its own.
//
//   the QJ families on "TCP/IP" without a converter, not routed by WiFi or a
//     controller                                   -> network update (UDP)
//   loader families on "TCP/IP" without a converter, nothing connected, no WiFi
//                                                  -> network update (UDP)
//   other loader-family cases                      -> loader-based update, over
//     the serial port in "COM" mode, else over TCP
//   everything else                                -> command upload
enum class UpdateRoute { NetworkUpdate, CommandUpload, LoaderSerial, LoaderTcp };

struct UpdateRouteInputs {
    int model = -1;              // rgModelSelect index, -1 when none
    bool tcpMode = false;        // RadioGroup1 on "TCP/IP"
    bool converter = false;      // TCPIP_Converter
    bool wifi = false;           // cbWiFi
    bool riz = false;            // RIZ_CheckBox
    bool mtz2000 = false;        // MTZ2000_CheckBox
    bool connected = false;      // Button9 reads "Disconnect"
};

UpdateRoute ChooseUpdateRoute(const UpdateRouteInputs& in);

// The families whose device on the network takes the image over UDP (the two QJ
// families), and the loader families whose loader wants the image's firmware code
// with IspEnter; the family table says which.
bool IsNetworkUpdateFamily(int model);
bool IsFirmwareCodeFamily(int model);
