// FormatMessageA for the errors this layer gives, in English and Norwegian Bokmål.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/errors.h"
#include "win32/machine.h"
#include "win32/system.h"

namespace {

struct Message {
  DWORD code;
  const char* english;
  const char* norwegian;  // UTF-8 here; handed out in Windows-1252
};

const Message messages[] = {
    {ERROR_SUCCESS, "The operation succeeded.", "Operasjonen lyktes."},
    {ERROR_INVALID_FUNCTION, "The function is not valid here.", "Funksjonen er ikke gyldig her."},
    {ERROR_FILE_NOT_FOUND, "The file could not be found.", "Finner ikke filen."},
    {ERROR_PATH_NOT_FOUND, "The path could not be found.", "Finner ikke banen."},
    {ERROR_ACCESS_DENIED, "Access was denied.", "Tilgang nektet."},
    {ERROR_INVALID_HANDLE, "The handle is not valid.", "Referansen er ugyldig."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to carry out this command.",
     "Det er ikke nok minne til å utføre denne kommandoen."},
    {ERROR_INVALID_DATA, "The data is not valid.", "Dataene er ugyldige."},
    {ERROR_OUTOFMEMORY, "There is not enough memory to complete the operation.",
     "Det er ikke nok minne til å fullføre operasjonen."},
    {ERROR_WRITE_FAULT, "The device could not be written to.", "Kan ikke skrive til enheten."},
    {ERROR_READ_FAULT, "The device could not be read from.", "Kan ikke lese fra enheten."},
    {ERROR_NOT_SUPPORTED, "The request is not supported.", "Forespørselen støttes ikke."},
    {ERROR_FILE_EXISTS, "The file already exists.", "Filen finnes allerede."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.", "En parameter er ugyldig."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area given to the call is too small.",
     "Dataområdet som ble gitt til kallet, er for lite."},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label is not valid.",
     "Filnavnet, mappenavnet eller volumnavnet er ugyldig."},
    {ERROR_ALREADY_EXISTS, "The file cannot be created because it already exists.",
     "Kan ikke opprette filen fordi den finnes allerede."},
    {ERROR_BAD_EXE_FORMAT, "The program is not a valid application.",
     "Programmet er ikke et gyldig program."},
    {ERROR_MORE_DATA, "More data is available.", "Flere data er tilgjengelige."},
    {ERROR_NO_MORE_ITEMS, "There are no more items.", "Det finnes ikke flere elementer."},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this message number.",
     "Det finnes ingen meldingstekst for dette meldingsnummeret."},
    {ERROR_BADDB, "The registry database is damaged.", "Registerdatabasen er skadet."},
    {ERROR_BADKEY, "The registry key is not valid.", "Registernøkkelen er ugyldig."},
    {ERROR_CANTOPEN, "The registry key could not be opened.", "Kan ikke åpne registernøkkelen."},
    {ERROR_CANTREAD, "The registry key could not be read.", "Kan ikke lese registernøkkelen."},
    {ERROR_CANTWRITE, "The registry key could not be written.", "Kan ikke skrive registernøkkelen."},
    {ERROR_REGISTRY_CORRUPT, "A file of the registry database is damaged.",
     "En fil i registerdatabasen er skadet."},
    {ERROR_REGISTRY_IO_FAILED, "An input or output operation of the registry failed.",
     "En inn- eller utoperasjon i registeret mislyktes."},
    {ERROR_KEY_DELETED, "The registry key has been marked for deletion.",
     "Registernøkkelen er merket for sletting."},
    {ERROR_KEY_HAS_CHILDREN, "A link cannot be made in a registry key that has subkeys or values.",
     "Kan ikke lage en kobling i en registernøkkel som har undernøkler eller verdier."},
    {ERROR_INVALID_SERVICE_CONTROL, "The service cannot take this control request.",
     "Tjenesten kan ikke ta imot denne kontrollforespørselen."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not answer the start or control request in time.",
     "Tjenesten svarte ikke på start- eller kontrollforespørselen i tide."},
    {ERROR_SERVICE_NO_THREAD, "No thread could be created for the service.",
     "Kan ikke opprette en tråd for tjenesten."},
    {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked.", "Tjenestedatabasen er låst."},
    {ERROR_SERVICE_ALREADY_RUNNING, "The service is already running.", "Tjenesten kjører allerede."},
    {ERROR_SERVICE_DISABLED, "The service is disabled, or no device enabled for it, so it cannot start.",
     "Tjenesten kan ikke startes fordi den er deaktivert."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "No such service is installed.", "Tjenesten er ikke installert."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot take control messages now.",
     "Tjenesten kan ikke ta imot kontrollmeldinger nå."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.", "Tjenesten er ikke startet."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not reach the service controller.",
     "Tjenesteprosessen kunne ikke koble seg til tjenestekontrolleren."},
    {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service while it handled a control request.",
     "Det oppstod et unntak i tjenesten under behandling av en kontrollforespørsel."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service returned an error code of its own.",
     "Tjenesten returnerte en egen feilkode."},
    {ERROR_PROCESS_ABORTED, "The process ended unexpectedly.", "Prosessen ble avsluttet uventet."},
    {ERROR_SERVICE_LOGON_FAILED, "The service could not be started because the logon failed.",
     "Tjenesten kunne ikke startes fordi påloggingen mislyktes."},
    {ERROR_SERVICE_START_HANG, "The service hung after it had started to run.",
     "Tjenesten hang etter at den begynte å kjøre."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The service has been marked for deletion.",
     "Tjenesten er merket for sletting."},
    {ERROR_SERVICE_EXISTS, "The service exists already.", "Tjenesten finnes allerede."},
    {ERROR_SERVICE_NEVER_STARTED, "The service has never been started since the machine was booted.",
     "Tjenesten har ikke vært startet siden maskinen ble startet."},
    {ERROR_DUPLICATE_SERVICE_NAME,
     "The name is already in use as a service name or a service display name.",
     "Navnet er allerede i bruk som tjenestenavn eller visningsnavn for en tjeneste."},
    {ERROR_SHUTDOWN_IN_PROGRESS, "The machine is being shut down.", "Maskinen holder på å slås av."},
    {ERROR_CANCELLED, "The user cancelled the operation.", "Brukeren avbrøt operasjonen."},
    {ERROR_NOT_ALL_ASSIGNED, "Not all of the privileges asked for were given to the caller.",
     "Ikke alle de forespurte rettighetene ble tildelt."},
    {ERROR_NO_SUCH_PRIVILEGE, "The privilege named does not exist.", "Den angitte rettigheten finnes ikke."},
    {ERROR_PRIVILEGE_NOT_HELD, "The caller does not hold a privilege the operation needs.",
     "Den som kaller, har ikke en rettighet som operasjonen krever."},
    {ERROR_LOG_FILE_FULL, "The event log file is full.", "Hendelsesloggfilen er full."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "No text exists for this message in the language asked for.",
     "Det finnes ingen tekst for denne meldingen på det forespurte språket."},
};

// UTF-8 of Latin-1 letters to their Windows-1252 bytes (the same code points).
std::string toWindows1252(const char* utf8) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    if ((*p & 0xE0) == 0xC0 && p[1]) {
      out += static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F));
      ++p;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

const Message* findMessage(DWORD code) {
  const Message* found = nullptr;
  for (const Message& m : messages)
    if (m.code == code) found = &m;
  return found;
}

enum class Language { English, Norwegian, None };

Language languageOf(DWORD languageId) {
  WORD primary = languageId & 0x3FF;
  WORD sub = static_cast<WORD>((languageId >> 10) & 0x3F);
  if (languageId > 0xFFFF) return Language::None;
  if (primary == LANG_NEUTRAL) return sub <= 2 ? Language::English : Language::None;  // default languages
  if (primary == LANG_ENGLISH) return Language::English;
  if (primary == LANG_NORWEGIAN && sub <= SUBLANG_NORWEGIAN_BOKMAL) return Language::Norwegian;
  return Language::None;
}

}  // namespace

extern "C" DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId,
                                LPSTR buffer, DWORD size, va_list*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Language language = languageOf(languageId);
  if (language == Language::None) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const Message* found = findMessage(messageId);
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string text = (language == Language::English ? found->english : toWindows1252(found->norwegian)) + "\r\n";
  DWORD length = static_cast<DWORD>(text.size());
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    size_t bytes = std::max<size_t>(text.size() + 1, size);
    char* allocated = static_cast<char*>(std::malloc(bytes));
    if (!allocated) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(allocated, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = allocated;
  } else {
    if (size < length + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
  return length;
}

std::string win32ErrorText(DWORD error) {
  const Message* found = findMessage(error);
  return found ? found->english : "";
}

extern "C" HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}
