/*
 * Holds fixed per-language string tables for messages, window texts, fonts, charsets and dialog
 * captions. Each row pairs a key with one cell per language, in the column order of Languages.
 * Lookup returns the active language's cell of the first row whose key matches by SameTextAscii.
 * It falls back to the first column when that cell is empty or the language index is out of range,
 * and returns an empty string for an unknown key. The public getters each pass their own table to
 * Lookup, and ShowMessage adds the looked-up OK caption.
 */
#include "ui/MessageCatalogue.h"

#include "util/PathText.h"

namespace zem {

// The order here fixes the column of every cells array: 0 is German, 1 English, 2 French, and
// ActiveLanguage indexes these columns.
const std::array<std::wstring_view, LanguageCount> TsiLang::Languages = {L"German", L"English",
                                                                         L"French"};

// Keyed by message id. The French cells left empty fall back to the German column, not to English:
// with French active, IDS_2 gives "Überprüfe".
const std::vector<CatalogueRow> TsiLang::Messages = {
    {L"IDS_2", {L"Überprüfe", L"Checking", L""}},
    {L"IDS_4", {L"Lade...", L"Loading...", L""}},
    {L"IDS_5", {L"Programm ", L"Programme", L""}},
    {L"IDS_6",
     {L" konnte nicht beendet werden. Startprogramm wird beendet. Bitte beenden Sie das "
      L"genannte Programm und starten dann ZEM erneut.",
      L"Start Programme wil exit.", L""}},
    {L"IDS_7",
     {L"Connect-Bezeichner konnte nicht gefunden werden. Fehlerhafte oder nicht gefundene "
      L"TNSNAMES.ORA",
      L"Can not connect to database", L""}},
    {L"IDS_8",
     {L"Listener-Problem. Es konnte keine Verbindung eingerichtet werden. Fehlercode 12500",
      L"Can not connect to database", L""}},
    {L"IDS_9",
     {L"Der ZEM-Datenbankserver ist nicht erreichbar. Ist der Listener gestartet? Fehlercode "
      L"12541",
      L"Can not connect to database", L""}},
    {L"IDS_10",
     {L"Der ZEM-Datenbankserver startet gerade oder wird heruntergefahren. Bitte in wenigen "
      L"Minuten nochmal versuchen. Fehlercode 01033 oder 01034",
      L"Database server is not available (Starting or Shutting down)", L""}},
    {L"IDS_11",
     {L"Verbindung zum Oracle-Server konnte nicht hergestellt werden. Das Programm wird beendet",
      L"Can not not connect to database", L""}},
    {L"IDS_12",
     {L"Der Dateikatalog ist nicht signiert (kein Manifest in der Datenbank). Es wird nichts "
      L"aktualisiert und nichts gestartet. Bitte wenden Sie sich an Ihren Administrator.",
      L"The file catalogue is not signed (no manifest in the database). Nothing is updated or "
      L"started. Please contact your administrator.",
      L"Le catalogue de fichiers n'est pas signé (aucun manifeste dans la base de données). Rien "
      L"n'est mis à jour ni démarré. Veuillez contacter votre administrateur."}},
    {L"IDS_13",
     {L"Die Signatur des Dateikatalogs ist ungültig: keiner der eingetragenen Schlüssel bestätigt "
      L"sie. Es wird nichts aktualisiert und nichts gestartet. Bitte wenden Sie sich an Ihren "
      L"Administrator.",
      L"The file catalogue's signature is not valid: none of the configured keys verifies it. "
      L"Nothing is updated or started. Please contact your administrator.",
      L"La signature du catalogue de fichiers n'est pas valide : aucune des clés configurées ne "
      L"la confirme. Rien n'est mis à jour ni démarré. Veuillez contacter votre administrateur."}},
    {L"IDS_14",
     {L"Das Manifest des Dateikatalogs ist signiert, aber nicht lesbar. Es wird nichts "
      L"aktualisiert und nichts gestartet. Bitte wenden Sie sich an Ihren Administrator.",
      L"The file catalogue's manifest is signed but cannot be read. Nothing is updated or "
      L"started. Please contact your administrator.",
      L"Le manifeste du catalogue de fichiers est signé mais illisible. Rien n'est mis à jour ni "
      L"démarré. Veuillez contacter votre administrateur."}},
    {L"IDS_15",
     {L"Der Dateikatalog ist älter als der, den dieser Programmordner schon angenommen hat "
      L"(etwa eine zurückgespielte Sicherung). Es wird nichts aktualisiert und nichts gestartet, "
      L"bis der Katalog neu signiert ist",
      L"The file catalogue is older than the one this program folder has already accepted (a "
      L"restored backup, say). Nothing is updated or started until the catalogue is signed "
      L"again",
      L"Le catalogue de fichiers est plus ancien que celui que ce dossier a déjà accepté (une "
      L"sauvegarde restaurée, par exemple). Rien n'est mis à jour ni démarré avant une nouvelle "
      L"signature du catalogue"}},
    {L"IDS_16",
     {L"gleiche Folgenummer, anderer Inhalt", L"same sequence, other content",
      L"même numéro de séquence, autre contenu"}},
    {L"IDS_17",
     {L"Der öffentliche Schlüssel für den Dateikatalog ([CATALOGUE] PUBLICKEY) in der "
      L"Einstellungsdatei ist nicht lesbar. Es wird nichts aktualisiert und nichts gestartet. "
      L"Bitte wenden Sie sich an Ihren Administrator.",
      L"The file catalogue's public key ([CATALOGUE] PUBLICKEY) in the settings file cannot be "
      L"read. Nothing is updated or started. Please contact your administrator.",
      L"La clé publique du catalogue de fichiers ([CATALOGUE] PUBLICKEY) du fichier de "
      L"paramètres est illisible. Rien n'est mis à jour ni démarré. Veuillez contacter votre "
      L"administrateur."}},
    {L"IDS_18",
     {L"Diese Katalogeinträge stehen nicht im signierten Manifest und wurden nicht geladen; ZEM "
      L"wird nicht gestartet:",
      L"These catalogue entries are not in the signed manifest and were not loaded; ZEM is not "
      L"started:",
      L"Ces entrées du catalogue ne figurent pas dans le manifeste signé et n'ont pas été "
      L"chargées ; ZEM n'est pas démarré :"}},
    {L"IDS_19",
     {L"Diese signierten Einträge fehlen im Dateikatalog; ZEM wird nicht gestartet:",
      L"These signed entries are missing from the file catalogue; ZEM is not started:",
      L"Ces entrées signées manquent dans le catalogue de fichiers ; ZEM n'est pas démarré :"}},
    {L"IDS_20",
     {L"Der Inhalt stimmt nicht mit dem signierten Manifest überein; die bisherige Fassung "
      L"bleibt, ZEM wird nicht gestartet:",
      L"The content does not match the signed manifest; the previous version stays, ZEM is not "
      L"started:",
      L"Le contenu ne correspond pas au manifeste signé ; la version précédente reste, ZEM n'est "
      L"pas démarré :"}},
};

// Keyed by component name, matching the LabelId names plus the form's name; every empty English
// cell here yields the German text in Lookup.
const std::vector<CatalogueRow> TsiLang::WindowTexts = {
    {L"frmMainUpdate", {L"Starte ZEM", L"Starting ZEM", L""}},
    {L"lWait", {L"Bitte warten...", L"Please Wait...", L""}},
    {L"Label5", {L"ESC = Abbruch", L"ESC = Abort", L""}},
    {L"Label3", {L"XXXXXXXXXXX", L"", L""}},
    {L"lFertig", {L"hh:mm:ss", L"", L""}},
    {L"lDurchSatz", {L"lDurchsatz", L"", L""}},
    {L"Label1", {L"Zemora Software GmbH", L"", L""}},
    {L"Label2", {L"Alle Rechte vorbehalten", L"", L""}},
};

// Uses the same component keys as WindowTexts; every cell is filled in both this table and
// Charsets, so the empty-cell fallback never applies to them.
const std::vector<CatalogueRow> TsiLang::Fonts = {
    {L"frmMainUpdate", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"Label1", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"Label2", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"Label3", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"Label5", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"lWait", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"lFertig", {L"Tahoma", L"Tahoma", L"Tahoma"}},
    {L"lDurchSatz", {L"Tahoma", L"Tahoma", L"Tahoma"}},
};

const std::vector<CatalogueRow> TsiLang::Charsets = {
    {L"frmMainUpdate", {L"DEFAULT_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"Label1", {L"ANSI_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"Label3", {L"ANSI_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"lWait", {L"ANSI_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"Label5", {L"ANSI_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"Label2", {L"ANSI_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"lFertig", {L"DEFAULT_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
    {L"lDurchSatz", {L"DEFAULT_CHARSET", L"DEFAULT_CHARSET", L"ANSI_CHARSET"}},
};

// The only caption row; because its other cells are empty, any active language gets the German
// column's "OK".
const std::vector<CatalogueRow> TsiLang::DialogCaptions = {
    {L"OK", {L"OK", L"", L""}},
};

// Scans the table linearly, and the first matching row wins, so a later row with a duplicate key
// is never reached.
std::wstring TsiLang::Lookup(const std::vector<CatalogueRow>& table, std::wstring_view key) const {
    for (const CatalogueRow& row : table) {
        if (!SameTextAscii(row.key, key))
            continue;
        // An ActiveLanguage at or beyond LanguageCount is read as column 0 instead of indexing
        // past the array.
        std::wstring_view cell = row.cells[ActiveLanguage < LanguageCount ? ActiveLanguage : 0];
        // The result is copied out of the static literal. If column 0 is empty as well, the result
        // is empty.
        return std::wstring(cell.empty() ? row.cells[0] : cell);
    }
    // An unknown key and a row whose usable cells are all empty give the same empty result, so
    // callers cannot tell the two apart.
    return std::wstring();
}

// Messages are looked up by id such as "IDS_12"; the result is empty when the id has no row.
std::wstring TsiLang::GetTextOrDefault(std::wstring_view id) const {
    return Lookup(Messages, id);
}

// Takes the component name, such as "lWait", as the key into WindowTexts.
std::wstring TsiLang::WindowText(std::wstring_view component) const {
    return Lookup(WindowTexts, component);
}

// Takes the element name, such as "OK", as the key into DialogCaptions.
std::wstring TsiLang::DialogCaption(std::wstring_view element) const {
    return Lookup(DialogCaptions, element);
}

// The text is shown exactly as passed, without lookup, so callers translate it first, for example
// with GetTextOrDefault; only the button caption is looked up here.
void TsiLang::ShowMessage(IMessageBoxes& boxes, const std::wstring& text) const {
    boxes.ShowTranslated(text, DialogCaption(L"OK"));
}

} // namespace zem
