#pragma once
// The workstation's name as the terminal server knows it.
//
// A request names the workstation it is for in ClientName, and the application
// in the remote session takes that from the RDP client name of its session. An
// RDP client name is at most 15 characters (the client core data has room for
// 15 UTF-16 units and a NUL), and xfreerdp announces gethostname() cut to that
// length. So our name is gethostname()'s first label (the name without its
// domain, as a Windows workstation's computer name is), cut to 15 characters
// and upper-cased. Where the system's host name is a full domain name, xfreerdp
// announces its first 15 characters, domain included; that form is accepted too.

#include <QString>

#include <string>

namespace Vorn::Core::RDPClient {

// Upper-cased with the current locale's rules, as host names are compared.
QString UpperCased(const QString& text);

// The workstation name used in the host-name check and in replies: the first
// label of the host name, at most 15 characters, upper-cased.
QString WorkstationHostName();

// The names derived from a raw host name (gethostname's result); exposed for tests.
QString WorkstationHostNameFrom(const std::string& rawHostName);
bool IsAddressedTo(const QString& clientName, const std::string& rawHostName);

// True when a request's ClientName names this workstation (compared upper-cased).
bool IsThisWorkstation(const QString& clientName);

} // namespace Vorn::Core::RDPClient
