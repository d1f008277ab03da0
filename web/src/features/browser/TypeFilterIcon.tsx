import { AudioIcon, CubeIcon, DocumentIcon, GridIcon, ImageIcon, VideoIcon } from "../../shared/icons";
import type { TypeFilterValue } from "./typeFilters";

/** The 14 px icon of a type chip. */
export function TypeFilterIcon({ value }: { value: TypeFilterValue }) {
  switch (value) {
    case "all":
      return <GridIcon />;
    case "3d":
      return <CubeIcon />;
    case "image":
      return <ImageIcon />;
    case "video":
      return <VideoIcon />;
    case "audio":
      return <AudioIcon />;
    case "document":
      return <DocumentIcon />;
  }
}
