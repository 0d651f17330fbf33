// The client's settings, from the command line, the registry, the parameter
// tables of the local database and the ini file.
#pragma once

#include <string>

namespace tarvik {

struct ClientSettings {
    std::string programFolder;   // system form, trailing "\"
    std::string dataFolder;      // as given (lower-cased argument or registry "Path" + "\")
    std::string ysSubServer;     // registry "YSSubServer": acceptance address
    std::string server;          // RZ_NET_PARA.SERVER, default the installation's built-in address
    std::string userName;        // registry "UseName": operator code
    std::string passWord;        // registry "PassWord": operator password
    std::string serviceAccount;  // installation setting: query parameter czydm
    std::string servicePassword; // installation setting: query parameter passwd
    std::string nsrsbh;          // RZ_QYINFO.NSRSBH
    std::string nsrmc;           // RZ_QYINFO.NSRMC
    std::string proxyHost;       // RZ_NET_PARA.PROXY or the system proxy
    unsigned short proxyPort = 0;// RZ_NET_PARA.XPORT or the system proxy
    int intime = 0;              // RZ_NET_PARA.INTIME: not zero is real-time mode

    bool realTime() const { return intime != 0; }
};

} // namespace tarvik
