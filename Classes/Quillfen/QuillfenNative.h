#pragma once

// The native social function the game's scripts call by its C name.

// Opens the maker's social page: in the social network's app when "fb://" can be opened ("fb://profile/" and the
// page identifier), else its web address in the system browser. The identifier and the address are the bundle's
// information dictionary keys "QuillfenFacebookPageID" and "QuillfenFacebookPageAddress"; a missing one is logged
// and nothing is opened.
extern "C" void FacebookLikeBtn();
