/*
 * Tells FBX scene paths apart by their extension, compared without regard to case.
 */
#include "SceneLoaders.h"

#include <cctype>

bool isFbxScenePath(const std::string& path)
{
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = path.substr(dot);
    // Lower-cases byte by byte, so "a.FbX" matches too.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".fbx";
}
