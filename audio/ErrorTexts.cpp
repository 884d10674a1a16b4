// The French text the window shows for each of the engine's error codes.
#include "audio/Engine.h"

namespace audio {

using namespace platform;

// Maps an MciError to a fixed French sentence through a single switch, with no formatting and no
// state read or changed, so equal codes give equal text. The accented letters sit in narrow
// literals, so the bytes returned follow the compiler's execution character set, and whoever
// displays them must decode them the same way.
std::string Engine::errorString(MciError code)
{
    switch (code) {
    case MCIERR_FILE_NOT_FOUND:
        // Adjacent literals are joined with nothing between them, so the space before the closing
        // quote is what keeps "est" and "corrects" apart.
        return "Le fichier spécifié est introuvable. Vérifiez que le chemin d'accès et le nom du fichier sont "
               "corrects.";
    case MCIERR_FILE_READ:
        return "Impossible de lire le fichier spécifié. Vérifiez que le fichier est toujours présent et que vous "
               "avez le droit de le lire.";
    case MCIERR_INVALID_FILE:
        return "Le fichier spécifié n'est pas un fichier audio valide : il est endommagé ou son format n'est pas "
               "reconnu.";
    case MCIERR_NO_DEVICE_FOR_TYPE: return "Aucun périphérique MCI ne prend en charge ce type de fichier.";
    case MCIERR_NO_SOUNDFONT:
        return "Aucune banque de sons (SoundFont) n'est installée : impossible de lire les fichiers MIDI.";
    case MCIERR_NO_AUDIO_OUTPUT:
        return "Aucune sortie audio n'est disponible. Vérifiez que le périphérique audio est branché et que le "
               "service de son fonctionne.";
    case MCIERR_INVALID_DEVICE_ID:
        return "Identificateur de périphérique non valide. Utilisez l'identificateur renvoyé à l'ouverture du "
               "périphérique.";
    case MCIERR_UNSUPPORTED_FUNCTION: return "Le périphérique MCI ne prend pas en charge cette fonction.";
    case MCIERR_NO_ELEMENT: return "Cette commande nécessite un fichier ouvert sur le périphérique, et aucun ne l'est.";
    case MCIERR_OPEN_TIMEOUT:
        // The 5 seconds are spelled out in the text, not taken from a constant: a different time
        // limit means editing this sentence too.
        return "Le fichier spécifié ne répond pas : sa lecture n'a pas abouti en 5 secondes. Vérifiez que le disque "
               "ou le partage réseau où il se trouve est accessible.";
    case MCIERR_OUT_OF_MEMORY:
        return "Mémoire insuffisante pour cette opération : le système n'a pas fourni la mémoire ou la tâche dont "
               "le fichier a besoin. Quittez une ou plusieurs applications, puis réessayez.";
    // A code without a case gives an empty string, so a newly added code stays textless until it
    // gets one here.
    default: return {};
    }
}

} // namespace audio
