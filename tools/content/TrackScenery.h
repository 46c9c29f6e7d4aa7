// The scenery texture atlas: which cell of "scenery.dds" shows what. The builder maps faces onto
// the cells, the texture writer paints them.
#pragma once

enum SceneryCell
{
    CellWallBlue, CellWallGreen, CellWallRust, CellWallCream, CellRoof, CellShedDoor, CellWindows, CellConcrete,
    CellContRed, CellContBlue, CellContGreen, CellContOrange, CellContGrey, CellContWhite, CellContTeal, CellContEnd,
    CellGarage, CellPitGlass, CellPitWhite, CellSteel, CellCraneYellow, CellCraneRed, CellBollard, CellQuay,
    CellMarshal, CellMarshalRoof, CellBrick, CellHullBlue, CellHullRed, CellDeckWhite, CellFlag, CellDark,
    CellAd0, CellAd1, CellAd2, CellAd3,  // two cells wide each
    CellBanner,                          // four cells wide
    CellCount
};

inline constexpr int kSceneryAtlasSize = 512;
inline constexpr int kSceneryCellSize  = 64;

// The cell's rectangle in atlas cells: x, y, width, height.
struct SceneryCellRect
{
    int x, y, w, h;
};

inline SceneryCellRect SceneryCellArea(int cell)
{
    if (cell < CellAd0)
        return {cell % 8, cell / 8, 1, 1};
    if (cell < CellBanner)
        return {(cell - CellAd0) * 2, 4, 2, 1};
    return {0, 5, 4, 1};
}
