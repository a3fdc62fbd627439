#pragma once

// Numeric error codes a backup records in HostServiceUsageParams and that
// travel to the host as the plug-in's result. ExceptionHandlerMac maps caught
// exceptions onto them; the channel client records 153, 154 and 511 itself.
namespace Kelvoda_Plugin_Core {
namespace ErrorCode {

inline constexpr int kNone = 0;

// XML document errors, matched on the whole message text.
inline constexpr int kXmlDomSerializer = 101;
inline constexpr int kXmlInvalidDomCode = 102;
inline constexpr int kXmlIndexSize = 103;
inline constexpr int kXmlDomStringSize = 104;
inline constexpr int kXmlInvalidCharacter = 105;
inline constexpr int kXmlNotSupported = 106;

inline constexpr int kDevice = 151;     // CSDeviceException
inline constexpr int kDriveGone = 153;  // "153_" from the device file service
inline constexpr int kDriveFull = 154;  // "154_" from the device file service
// Another run (another program or session) writes in the service folder.
inline constexpr int kDriveBusy = 155;
// One item's file is larger than the drive's file system can hold (FAT32:
// 4 GiB); that item fails, the run goes on.
inline constexpr int kFileTooLarge = 156;

// Item database (SQLite) errors: 201-206 recoverable, 251-266 catastrophic.
inline constexpr int kSqlInvalidStatement = 201;
inline constexpr int kSqlRowTooBig = 202;
inline constexpr int kSqlConstraintViolation = 203;
inline constexpr int kSqlDataTypeMismatch = 204;
inline constexpr int kSqlParameterCountMismatch = 205;
inline constexpr int kSqlTransaction = 206;
inline constexpr int kSqlInternal = 251;
inline constexpr int kSqlAccessDenied = 252;
inline constexpr int kSqlExecutionAborted = 253;
inline constexpr int kSqlLocked = 254;
inline constexpr int kSqlNoMemory = 255;
inline constexpr int kSqlReadOnly = 256;
inline constexpr int kSqlInterrupt = 257;
inline constexpr int kSqlIOError = 258;
inline constexpr int kSqlCorruptImage = 259;
inline constexpr int kSqlTableNotFound = 260;
inline constexpr int kSqlDatabaseFull = 261;
inline constexpr int kSqlCantOpen = 262;
inline constexpr int kSqlSchemaDiffers = 263;
inline constexpr int kSqlOSFeaturesMissing = 264;
inline constexpr int kSqlUnknownDatabase = 265;
inline constexpr int kSqlNotImplemented = 266;
// The run found the service's item database damaged, kept it aside under a
// dated name and rebuilt it from the drive's catalogue (not catastrophic).
inline constexpr int kItemDatabaseRebuilt = 270;
// The run found a folder's catalogue (Data.xml) damaged, kept it aside and
// wrote it again with the entries that could still be read and, for the
// items they no longer name, entries rebuilt from the item database's rows.
inline constexpr int kCatalogueRebuilt = 271;

// Network errors.
inline constexpr int kNetInvalidAddress = 301;
// One item's address (a photo, picture, thumbnail, attachment) names a host
// that does not resolve or cannot be reached while the network answers: that
// item's failure, recorded as an address that cannot be used.
inline constexpr int kItemHostUnreachable = kNetInvalidAddress;
inline constexpr int kNetInvalidSocket = 302;
inline constexpr int kNetServiceNotFound = 303;
inline constexpr int kNetCatastrophic = 304;  // no class maps to it; kept catastrophic
inline constexpr int kNetUnsupportedRedirect = 305;
inline constexpr int kNetHTTP = 306;
inline constexpr int kNetTimeout = 307;
inline constexpr int kNetMultipart = 308;
inline constexpr int kNetConnectionReset = 351;
inline constexpr int kNetConnectionAborted = 352;
inline constexpr int kNetConnectionRefused = 353;
inline constexpr int kNetNotAuthenticated = 354;
inline constexpr int kNetCertificate = 355;
inline constexpr int kNetSSLClosed = 356;
// Network down or server not reachable; also a TLS handshake that TlsClient
// ended for another reason than the certificate (its NetException), so it
// reads as the connection failure it is, never as 501 ("stopped"). A
// certificate it refused is kNetCertificate.
inline constexpr int kNetworkDown = 357;

inline constexpr int kConfigFileUnreadable = 407;  // carried by the reader's CSConfigException
inline constexpr int kUnknown = 501;               // any other exception
inline constexpr int kServiceError = 502;          // CSNetworkException
inline constexpr int kConfigOrSignIn = 503;        // CSConfigException
inline constexpr int kChannelFailure = 511;        // channel open/write failed, or errors at the end

}  // namespace ErrorCode
}  // namespace Kelvoda_Plugin_Core
